// The real greeter as Debian's real greetd's greeter: greetd runs it on an X
// display this test owns, the test types a wrong password and then the right
// one, and greetd starts the session as the throwaway user
// (tests/support/e2e_greetd_run).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/vt.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "support/accessibility_tree.hpp"
#include "support/fd.hpp"
#include "support/greetd_host.hpp"
#include "support/greeter_run.hpp"

namespace orlune {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kWrongPassword = "orlune-wrong-password";
constexpr std::string_view kRightPassword = "orlune-right-password";

using testing::real_greetd_missing_prerequisite;

std::vector<std::string> lines_starting(const std::string& text, std::string_view prefix) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

// Runs tests/support/e2e_greetd_run with `options` in front of the greeter,
// the work directory and the display, on a thread of its own: the test
// types at the display meanwhile. Its result is what the script printed.
std::future<testing::ProcessResult> run_real_greetd(std::vector<std::string> options,
                                                    const testing::XServer& x_server,
                                                    const testing::TempDir& work) {
  std::vector<std::string> command = {ORLUNE_SOURCE_DIR "/tests/support/e2e_greetd_run"};
  command.insert(command.end(), options.begin(), options.end());
  command.insert(command.end(),
                 {testing::greeter_binary(), work.path().string(), x_server.display()});
  return std::async(std::launch::async, [command = std::move(command)] {
    testing::ProcessOptions process_options;
    process_options.timeout = std::chrono::seconds(300);
    return testing::run_process(command, process_options);
  });
}

TEST(EndToEndRealGreetd, WrongPasswordThenTheRightOneStartsTheSessionAsTheUser) {
  if (auto reason = real_greetd_missing_prerequisite(); !reason.empty()) GTEST_SKIP() << reason;
  // greetd's greeter runs under its own PAM session: it connects to this
  // display without the test's credentials.
  testing::XServer x_server(/*open_access=*/true);
  testing::TempDir work;
  auto greetd = run_real_greetd({}, x_server, work);
  const auto greeter_log = work.path() / "out/greeter.log";
  auto wait_for_log = [&](std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (testing::count_in_file(greeter_log, text) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  };

  {
    testing::GreeterScreen screen(x_server, std::chrono::seconds(120));
    screen.submit(kWrongPassword);
    // PAM takes its time over a wrong password (pam_faildelay).
    EXPECT_TRUE(wait_for_log("INFO authentication failed")) << testing::read_file(greeter_log);
    screen.submit(kRightPassword);
  }

  const testing::ProcessResult run = greetd.get();
  ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
  EXPECT_THAT(lines_starting(run.standard_output, "greeter-status: "), ElementsAre("0"));
  EXPECT_THAT(lines_starting(run.standard_output, "marker: "), ElementsAre("orlunetest wayland"));
  const auto log = lines_starting(run.standard_output, "log: ");
  EXPECT_THAT(log, Contains(HasSubstr(R"(INFO connected to greetd username="orlunetest")")));
  EXPECT_THAT(log, Contains(HasSubstr(R"(INFO session started session="orlune")")));
  EXPECT_THAT(run.standard_output, Not(HasSubstr(kRightPassword)));
  // A wrong password is routine: no WARN, whatever greetd answers the
  // cancel that follows it.
  EXPECT_THAT(log, Contains(HasSubstr(
                       R"(INFO authentication failed description="pam_authenticate: AUTH_ERR")")));
  EXPECT_THAT(log, Each(Not(HasSubstr(" WARN "))));
}

// What once ended the greeter before its window, and greetd and the whole
// graphical login with it: a byte that is not UTF-8 in the user's own room
// number with two broken lines after it, or a typo in the configuration.
// Under the real greetd each still gives the login screen, and the user
// logs in.
struct HostileFiles {
  const char* name;
  const char* option;
  // What the greeter's log says of it.
  std::vector<std::string> logged;
};

void PrintTo(const HostileFiles& files, std::ostream* out) { *out << files.name; }

class EndToEndRealGreetdFiles : public ::testing::TestWithParam<HostileFiles> {};

TEST_P(EndToEndRealGreetdFiles, StillGiveTheLoginScreenAndTheUserLogsIn) {
  if (auto reason = real_greetd_missing_prerequisite(); !reason.empty()) GTEST_SKIP() << reason;
  testing::XServer x_server(/*open_access=*/true);
  testing::TempDir work;
  auto greetd = run_real_greetd({GetParam().option}, x_server, work);
  {
    testing::GreeterScreen screen(x_server, std::chrono::seconds(120));
    screen.submit(kRightPassword);
  }
  const testing::ProcessResult run = greetd.get();
  ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
  EXPECT_THAT(lines_starting(run.standard_output, "greeter-status: "), ElementsAre("0"));
  EXPECT_THAT(lines_starting(run.standard_output, "marker: "), ElementsAre("orlunetest wayland"));
  const auto log = lines_starting(run.standard_output, "log: ");
  for (const std::string& line : GetParam().logged) {
    EXPECT_THAT(log, Contains(HasSubstr(line))) << run.standard_output;
  }
  EXPECT_THAT(log, Contains(HasSubstr("INFO session started session=\"orlune\"")));
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, EndToEndRealGreetdFiles,
    ::testing::Values(
        HostileFiles{"StrayByteAndBrokenLinesInPasswd",
                     "--stray-byte",
                     {"WARN skipping a malformed account line path=\"/etc/passwd\"",
                      "reason=fewer than seven fields", "reason=the user id is not a number",
                      "INFO local login users discovered"}},
        HostileFiles{"TypoInTheConfiguration",
                     "--config-typo",
                     {"ERROR configuration does not parse, using the built-in settings "
                      "path=\"/etc/orlune/greeter.toml\" line=1 column=12"}}),
    [](const auto& instance) { return std::string(instance.param.name); });

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// A PAM module that waits (a fingerprint reader) keeps greetd silent. A
// greeter told to quit meanwhile ends at once anyway, leaving greetd a
// cancel; greetd 0.9 then ends too once PAM returns, and the greeter of the
// greetd started again after it (as Debian's service does) logs in.
TEST(EndToEndRealGreetd, GreeterQuitWhilePamWaitsEndsAtOnceAndTheNextOneLogsIn) {
  if (auto reason = real_greetd_missing_prerequisite(); !reason.empty()) GTEST_SKIP() << reason;
  testing::XServer x_server(/*open_access=*/true);
  testing::TempDir work;
  auto greetd = run_real_greetd({"--pam-wait", "20", "--greeters", "2"}, x_server, work);
  const auto out = work.path() / "out";
  auto wait_for_file = [&](const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!std::filesystem::exists(file)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };

  {
    testing::GreeterScreen screen(x_server, std::chrono::seconds(120));
    const pid_t greeter = screen.window_pid();
    screen.submit(kRightPassword);
    ASSERT_TRUE(wait_for_file(out / "pam-waiting"));

    const auto terminated = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(greeter, SIGTERM), 0);
    while (process_exists(greeter) &&
           std::chrono::steady_clock::now() - terminated < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - terminated);
    RecordProperty("greeter_exit_ms", static_cast<int>(took.count()));
    ASSERT_FALSE(process_exists(greeter));
    // It did not wait for PAM: the module is still waiting. (Its worker
    // ending in time, cancel sent, shows as no WARN in its log below.)
    EXPECT_FALSE(std::filesystem::exists(out / "pam-returned")) << took.count() << " ms";
  }
  {
    testing::GreeterScreen next(x_server, std::chrono::seconds(120));
    EXPECT_TRUE(std::filesystem::exists(out / "pam-returned"));
    next.submit(kRightPassword);
  }

  const testing::ProcessResult run = greetd.get();
  ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
  EXPECT_THAT(lines_starting(run.standard_output, "greeter-status: "), ElementsAre("0"));
  EXPECT_THAT(lines_starting(run.standard_output, "marker: "), ElementsAre("orlunetest wayland"));
  EXPECT_THAT(lines_starting(run.standard_output, "log: "), Each(Not(HasSubstr(" WARN "))));
  EXPECT_THAT(lines_starting(run.standard_output, "log-2: "),
              Contains(HasSubstr(R"(INFO session started session="orlune")")));
}

// A variable of a process's environment; empty when it has none.
std::string environment_of(pid_t pid, std::string_view name) {
  std::istringstream entries(testing::read_file("/proc/" + std::to_string(pid) + "/environ"));
  const std::string prefix = std::string(name) + "=";
  for (std::string entry; std::getline(entries, entry, '\0');) {
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  }
  return {};
}

// The text of the window's status line as a screen reader reads it; empty
// while the line is hidden.
std::string status_line(const testing::AccessibilityTree& tree) {
  for (const testing::AccessibleNode* label : tree.with_role("label")) {
    if (label->name.starts_with("Login failed") ||
        label->name.find("\nLogin failed") != std::string::npos) {
      return label->name;
    }
  }
  return {};
}

// pam_faillock as Debian adds it to the auth stack, locking the account
// after two failed logins. Once it is locked, PAM says so through the
// conversation, and the screen shows PAM's words above a plain "Login
// failed.": the hint at a typing mistake would be wrong, since even the
// right password is refused now. No session starts.
TEST(EndToEndRealGreetd, LockedAccountShowsPamsLockNoticeAboveAPlainFailure) {
  if (auto reason = real_greetd_missing_prerequisite(); !reason.empty()) GTEST_SKIP() << reason;
  testing::XServer x_server(/*open_access=*/true);
  testing::TempDir work;
  auto greetd = run_real_greetd({"--faillock", "--accessibility"}, x_server, work);
  const auto greeter_log = work.path() / "out/greeter.log";
  auto wait_for_failures = [&](long count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (testing::count_in_file(greeter_log, "INFO authentication failed") < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  };

  {
    testing::GreeterScreen screen(x_server, std::chrono::seconds(120));
    const pid_t greeter = screen.window_pid();
    const testing::AccessibilityBus bus{environment_of(greeter, "DBUS_SESSION_BUS_ADDRESS"),
                                        x_server.display()};
    ASSERT_FALSE(bus.session_bus_address.empty());
    auto wait_for_status = [&](const std::function<bool(const std::string&)>& shown) {
      return testing::wait_for_accessibility_tree(
          bus, [&](const testing::AccessibilityTree& tree) { return shown(status_line(tree)); },
          std::chrono::seconds(60));
    };

    // The two failures that lock the account read as typing mistakes;
    // each time the form comes back before the next password.
    for (long failures = 1; failures <= 2; ++failures) {
      screen.submit(kWrongPassword);
      ASSERT_TRUE(wait_for_failures(failures)) << testing::read_file(greeter_log);
      ASSERT_TRUE(wait_for_status([](const std::string& status) {
        return status == "Login failed. Check what you typed and try again.";
      })) << testing::read_accessibility_tree(bus).describe();
    }

    screen.submit(kRightPassword);
    ASSERT_TRUE(wait_for_failures(3)) << testing::read_file(greeter_log);
    const auto locked = wait_for_status(
        [](const std::string& status) { return status.find("locked") != std::string::npos; });
    ASSERT_TRUE(locked.has_value()) << testing::read_accessibility_tree(bus).describe();
    // pam_faillock adds how long the lock lasts ("(10 minutes left to
    // unlock)") as a second message; the last two messages are both shown.
    EXPECT_THAT(status_line(*locked),
                AllOf(StartsWith("The account is locked due to 2 failed logins.\n"),
                      EndsWith("\nLogin failed."), Not(HasSubstr("Check what you typed"))));

    ASSERT_EQ(::kill(greeter, SIGTERM), 0);
  }

  const testing::ProcessResult run = greetd.get();
  ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
  EXPECT_THAT(lines_starting(run.standard_output, "greeter-status: "), ElementsAre("0"));
  EXPECT_THAT(lines_starting(run.standard_output, "marker: "), IsEmpty());
  const auto log = lines_starting(run.standard_output, "log: ");
  EXPECT_THAT(log, Contains(HasSubstr(
                       R"(INFO authentication failed description="pam_authenticate: AUTH_ERR")")));
  EXPECT_THAT(log, Each(Not(HasSubstr("session started"))));
  EXPECT_THAT(run.standard_output, Not(HasSubstr(kRightPassword)));
}

}  // namespace
}  // namespace orlune
