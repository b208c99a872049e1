// What the real greeter leaves behind: no copy of a password in its memory,
// its log, its environment or its arguments, and no greetd socket once an
// exchange is over; every descriptor it holds is close-on-exec.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "support/greeter_run.hpp"

namespace orlune {
namespace {

using testing::GreeterRun;
using ::testing::HasSubstr;
using ::testing::Not;

#define SKIP_UNLESS_ROOT()                                                   \
  if (!testing::running_as_root()) {                                         \
    GTEST_SKIP() << "needs root: the fixtures are mounted with sandbox-run"; \
  }

// Distinctive enough that no library holds it by chance.
constexpr std::string_view kPassword = "Zq8-orlune-SECRET-4711";
constexpr std::string_view kVisibleAnswer = "Vq5-orlune-ANSWER-2208";
constexpr std::string_view kNextPassword = "Kx3-orlune-NEXT-9365";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Copies of `needle` in a core dump of the process (gdb's gcore).
long copies_in_memory(pid_t pid, std::string_view needle) {
  testing::TempDir dumps;
  const auto prefix = dumps.path() / "core";
  testing::ProcessOptions options;
  options.timeout = std::chrono::minutes(3);
  const auto dumped =
      testing::run_process({"gcore", "-o", prefix.string(), std::to_string(pid)}, options);
  const auto core = prefix.string() + "." + std::to_string(pid);
  if (dumped.exit_status != 0 || !std::filesystem::exists(core)) {
    ADD_FAILURE() << "gcore failed: " << dumped.standard_output << dumped.standard_error;
    return -1;
  }
  EXPECT_GT(std::filesystem::file_size(core), 1u << 20) << "the core dump is implausibly small";
  // The dump must hold what was typed at start-up: a known marker proves
  // that the search sees the process's heap. The probe character typed to
  // find the entry is too short; the user name is in the heap for sure.
  EXPECT_GT(testing::count_in_file(core, "Alice Liddell"), 0);
  return testing::count_in_file(core, needle);
}

// Copies of `needle` in the memory of the process that is kept out of core
// dumps ("dd" among the VmFlags of /proc/PID/smaps): the greeter's secure
// memory and GTK's. Read through /proc/PID/mem, as root may.
long copies_in_undumped_memory(pid_t pid, std::string_view needle) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream smaps(proc + "/smaps");
  const std::regex mapping(R"(^([0-9a-f]+)-([0-9a-f]+) .*)");
  std::vector<std::pair<unsigned long, unsigned long>> undumped;
  std::pair<unsigned long, unsigned long> current{0, 0};
  for (std::string line; std::getline(smaps, line);) {
    std::smatch match;
    if (std::regex_match(line, match, mapping)) {
      current = {std::stoul(match[1].str(), nullptr, 16), std::stoul(match[2].str(), nullptr, 16)};
    } else if (line.starts_with("VmFlags:") && line.find(" dd") != std::string::npos) {
      undumped.push_back(current);
    }
  }
  std::ifstream memory(proc + "/mem", std::ios::binary);
  long copies = 0;
  for (const auto& [start, end] : undumped) {
    std::string bytes(end - start, '\0');
    memory.clear();
    memory.seekg(static_cast<std::streamoff>(start));
    memory.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(memory.gcount()));
    for (auto at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) {
      ++copies;
    }
  }
  return copies;
}

// What prctl(PR_GET_DUMPABLE) reads inside the running process, asked
// through gdb.
std::string dumpable_flag(pid_t pid) {
  testing::ProcessOptions options;
  options.timeout = std::chrono::minutes(2);
  const auto asked = testing::run_process(
      {"gdb", "-p", std::to_string(pid), "-batch", "-ex",
       "print ((int (*)(int, unsigned long, unsigned long, unsigned long, unsigned long))prctl)"
       "(3, 0, 0, 0, 0)"},
      options);
  std::smatch match;
  const std::regex value(R"(\$1 = (-?[0-9]+))");
  if (std::regex_search(asked.standard_output, match, value)) return match[1].str();
  return "gdb said: " + asked.standard_output + asked.standard_error;
}

// Where else a password might leak: the log, standard error, the process's
// environment and argument vector.
void expect_no_password_outside_memory(const GreeterRun& run) {
  const std::string proc = "/proc/" + std::to_string(run.greeter_pid());
  EXPECT_THAT(run.output(), Not(HasSubstr(kPassword)));
  EXPECT_THAT(run.standard_error(), Not(HasSubstr(kPassword)));
  EXPECT_THAT(testing::read_file(proc + "/environ"), Not(HasSubstr(kPassword)));
  EXPECT_THAT(testing::read_file(proc + "/cmdline"), Not(HasSubstr(kPassword)));
}

TEST(EndToEndSecrets, RejectedPasswordLeavesNoCopyBehind) {
  SKIP_UNLESS_ROOT();
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory makes the core dump enormous";
  // greetd asks a visible question first and refuses its answer; the next
  // login gets a password prompt, shown in the form since no password is
  // pending then.
  GreeterRun run({.script = "visible Verification code:\nauth-error wrong code\nmodel\n"
                            "secret Password:\n"});
  // The process cannot be dumped by the kernel, nor traced by its own user.
  EXPECT_EQ(dumpable_flag(run.greeter_pid()), "0");

  run.submit(kPassword);
  ASSERT_TRUE(run.wait_for_output(R"("username":"alice"})")) << run.output();
  run.x_server().settled_screenshot();

  // While the visible prompt waits, the password typed at the start is held
  // for greetd's password prompt, in memory kept out of core dumps: it is
  // there when read directly, and the dump has no copy of it.
  EXPECT_GE(copies_in_undumped_memory(run.greeter_pid(), kPassword), 1);
  EXPECT_EQ(copies_in_memory(run.greeter_pid(), kPassword), 0);

  run.type(kVisibleAnswer);
  run.key("Return");
  ASSERT_TRUE(run.wait_for_output("INFO authentication failed")) << run.output();
  ASSERT_TRUE(run.wait_for_output(R"({"type":"cancel_session"})")) << run.output();
  // The refusal has been drawn: the form is idle and its entry empty.
  run.x_server().settled_screenshot();

  // The next login starts with an empty entry and gets the password prompt;
  // the password typed at it, not yet sent, lives in GTK's password buffer,
  // which is kept out of dumps too.
  run.submit("");
  ASSERT_TRUE(run.wait_for_output(R"("username":"alice"})", 2)) << run.output();
  run.x_server().settled_screenshot();
  run.type(kNextPassword);
  run.x_server().settled_screenshot();
  EXPECT_GE(copies_in_undumped_memory(run.greeter_pid(), kNextPassword), 1);
  EXPECT_EQ(copies_in_memory(run.greeter_pid(), kNextPassword), 0);
  EXPECT_EQ(copies_in_memory(run.greeter_pid(), kPassword), 0);
  // The visible answer went through the greeter's own buffers, which were
  // wiped; GTK may keep what it drew on screen in the clear, so only the
  // greeter's part is checked.
  EXPECT_EQ(copies_in_undumped_memory(run.greeter_pid(), kVisibleAnswer), 0);
  EXPECT_EQ(copies_in_undumped_memory(run.greeter_pid(), kPassword), 0);
  expect_no_password_outside_memory(run);
}

TEST(EndToEndSecrets, AcceptedPasswordLeavesNoCopyBeforeTheSessionStarts) {
  SKIP_UNLESS_ROOT();
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory makes the core dump enormous";
  // greetd accepts the password and then holds back its answer to
  // start_session: the greeter waits with everything done but the start.
  GreeterRun run({.fake_greetd_arguments = {"--password", std::string(kPassword)},
                  .script = "model\nmodel\nstall\n"});
  run.submit(kPassword);
  ASSERT_TRUE(run.wait_for_output(R"(INFO authentication succeeded session="orlune")"))
      << run.output();
  ASSERT_TRUE(run.wait_for_output(R"({"type":"start_session")")) << run.output();
  run.x_server().settled_screenshot();

  EXPECT_EQ(copies_in_memory(run.greeter_pid(), kPassword), 0);
  expect_no_password_outside_memory(run);
}

// The descriptors of a process: number -> what it refers to.
std::map<int, std::string> open_descriptors(pid_t pid) {
  std::map<int, std::string> descriptors;
  const std::filesystem::path directory = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const int number = std::stoi(entry.path().filename().string());
    descriptors[number] = std::filesystem::read_symlink(entry.path(), error).string();
  }
  return descriptors;
}

std::set<std::string> sockets_of(pid_t pid) {
  std::set<std::string> sockets;
  for (const auto& [number, target] : open_descriptors(pid)) {
    if (target.starts_with("socket:")) sockets.insert(target);
  }
  return sockets;
}

// The "flags:" field of /proc/PID/fdinfo/N, octal.
long descriptor_flags(pid_t pid, int number) {
  const std::string info =
      testing::read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(number));
  const auto at = info.find("flags:");
  if (at == std::string::npos) return -1;
  return std::stol(info.substr(at + 6), nullptr, 8);
}

template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(EndToEndDescriptors, GreetdSocketLivesOnlyWhileAPromptWaitsAndAllAreCloseOnExec) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.fake_greetd_arguments = {"--visible-prompt"}});
  const pid_t pid = run.greeter_pid();
  const std::set<std::string> before = sockets_of(pid);

  // A visible prompt keeps the exchange, and its connection, open.
  run.submit("not-the-password");
  ASSERT_TRUE(run.wait_for_output(R"("username":"alice"})")) << run.output();
  std::set<std::string> extra;
  ASSERT_TRUE(eventually([&] {
    extra.clear();
    for (const auto& socket : sockets_of(pid)) {
      if (!before.contains(socket)) extra.insert(socket);
    }
    return extra.size() == 1;
  })) << "sockets while a prompt waits: "
      << extra.size();
  for (const auto& [number, target] : open_descriptors(pid)) {
    if (extra.contains(target)) {
      EXPECT_NE(descriptor_flags(pid, number) & O_CLOEXEC, 0);
    }
  }

  // Answered, refused, cancelled: the connection is gone.
  run.x_server().settled_screenshot();
  run.type("123456");
  run.key("Return");
  ASSERT_TRUE(run.wait_for_output("INFO authentication failed")) << run.output();
  ASSERT_TRUE(run.wait_for_output(R"({"type":"cancel_session"})")) << run.output();
  EXPECT_TRUE(eventually([&] { return sockets_of(pid) == before; }))
      << "a greetd socket outlived its exchange";

  // What the greeter inherited (standard input, output and error, at
  // least) is what its parent held without close-on-exec; everything the
  // greeter and its libraries opened themselves is close-on-exec.
  const pid_t parent = run.fake_greetd_pid();
  const auto parents = open_descriptors(parent);
  for (const auto& [number, target] : open_descriptors(pid)) {
    const auto inherited = parents.find(number);
    if (inherited != parents.end() && inherited->second == target &&
        (descriptor_flags(parent, number) & O_CLOEXEC) == 0) {
      continue;
    }
    EXPECT_NE(descriptor_flags(pid, number) & O_CLOEXEC, 0)
        << "descriptor " << number << " (" << target << ") is inherited by programs it runs";
  }
}

}  // namespace
}  // namespace orlune
