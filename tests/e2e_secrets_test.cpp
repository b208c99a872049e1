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
#include <map>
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
  GreeterRun run({.fake_greetd_arguments = {"--visible-prompt"}});
  run.submit(kPassword);
  ASSERT_TRUE(run.wait_for_output(R"("username":"alice"})")) << run.output();
  run.x_server().settled_screenshot();

  // While the visible prompt waits, the password typed at the start is held
  // for greetd's password prompt: the dump finds that copy, which shows the
  // search sees the greeter's own heap. (GTK's password buffer is left out
  // of core dumps, so the entry itself never counts.)
  EXPECT_GE(copies_in_memory(run.greeter_pid(), kPassword), 1);

  run.type("123456");
  run.key("Return");
  ASSERT_TRUE(run.wait_for_output("INFO authentication failed")) << run.output();
  ASSERT_TRUE(run.wait_for_output(R"({"type":"cancel_session"})")) << run.output();
  // The refusal has been drawn: the form is idle and its entry empty.
  run.x_server().settled_screenshot();

  EXPECT_EQ(copies_in_memory(run.greeter_pid(), kPassword), 0);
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
  ASSERT_TRUE(run.wait_for_output("INFO authentication succeeded session=orlune")) << run.output();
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
