// The screen reader's child process: started in a group of its own with the
// greeter's environment but its greetd socket, stopped off the caller's
// thread with its whole group and whatever left the group.
#include "screen_reader.hpp"

#include "support/shell.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/greeter_run.hpp"
#include "support/log.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

using namespace std::chrono_literals;

const std::string kStandIn = std::string(ORLUNE_BINARY_DIR "/tests/screen_reader_stand_in");

std::vector<std::string> record_lines(const std::filesystem::path& record) {
  std::vector<std::string> lines;
  std::istringstream text(testing::read_file(record));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

bool has_line(const std::filesystem::path& record, const std::string& line) {
  const auto lines = record_lines(record);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The value after "prefix" on the first line that starts with it.
std::string value_after(const std::filesystem::path& record, const std::string& prefix) {
  for (const std::string& line : record_lines(record)) {
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return {};
}

bool wait_for_line_starting(const std::filesystem::path& record, const std::string& prefix) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (value_after(record, prefix).empty() && !has_line(record, prefix)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

using testing::process_runs;

// A SIGKILL is delivered when the kernel next schedules the process.
bool ends_soon(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (process_runs(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class ScreenReaderProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { log::install(log::Filter::default_filter(), false); }

  std::string command(const std::string& options = "") const {
    return quote_shell_word(kStandIn) + " " + quote_shell_word(record_.string()) + " " + options;
  }

  testing::TempDir work_;
  std::filesystem::path record_ = work_.path() / "record";
};

TEST_F(ScreenReaderProcess, StartsInAGroupOfItsOwnWithTheGreetersEnvironment) {
  // The greeter ignores SIGPIPE; the reader must not inherit that.
  ::signal(SIGPIPE, SIG_IGN);
  ::setenv("ORLUNE_STAND_IN_MARK", "from the greeter", 1);
  ::setenv("GREETD_SOCK", "/run/greetd-test.sock", 1);
  ScreenReader reader(command());
  ASSERT_TRUE(reader.start().has_value());
  ::unsetenv("ORLUNE_STAND_IN_MARK");
  ::unsetenv("GREETD_SOCK");
  ::signal(SIGPIPE, SIG_DFL);
  ASSERT_TRUE(wait_for_line_starting(record_, "ready"));

  ASSERT_TRUE(reader.process_id().has_value());
  const std::string pid = std::to_string(*reader.process_id());
  EXPECT_EQ(value_after(record_, "started "),
            "pid=" + pid + " pgid=" + pid + " ppid=" + std::to_string(::getpid()));
  EXPECT_TRUE(has_line(record_, "env ORLUNE_STAND_IN_MARK=from the greeter"));
  // The greeter's connection to greetd is not the reader's to use.
  EXPECT_EQ(value_after(record_, "env GREETD_SOCK="), "");
  EXPECT_FALSE(has_line(record_, "env GREETD_SOCK=/run/greetd-test.sock"));
  EXPECT_TRUE(has_line(record_, "stdin /dev/null"));
  EXPECT_TRUE(has_line(record_, "fds 0 1 2")) << testing::read_file(record_);
  EXPECT_TRUE(has_line(record_, "sigpipe default"));
  EXPECT_TRUE(reader.running());
  // A second start while it runs starts nothing more.
  EXPECT_TRUE(reader.start().has_value());
  EXPECT_EQ(std::to_string(*reader.process_id()), pid);
}

TEST_F(ScreenReaderProcess, StopTerminatesTheWholeGroupAndReapsIt) {
  ScreenReader reader(command("--helper"));
  ASSERT_TRUE(reader.start().has_value());
  ASSERT_TRUE(wait_for_line_starting(record_, "helper pid="));
  const pid_t pid = *reader.process_id();
  const pid_t helper = std::stoi(value_after(record_, "helper pid="));

  reader.stop();
  reader.wait_until_stopped();
  EXPECT_TRUE(has_line(record_, "signal TERM"));
  EXPECT_FALSE(reader.running());
  EXPECT_FALSE(reader.process_id().has_value());
  // Reaped: the process id names nothing any more.
  EXPECT_FALSE(process_runs(pid));
  EXPECT_EQ(::kill(pid, 0), -1);
  // The helper ignored SIGTERM and outlived the reader; it goes all the same.
  EXPECT_TRUE(ends_soon(helper));
  // A second stop does nothing.
  reader.stop();
  reader.wait_until_stopped();
}

// A helper that called setsid is out of the reader's group and session,
// where no signal to the group reaches it; it is ended all the same, even
// though it ignores SIGTERM.
TEST_F(ScreenReaderProcess, StopEndsHelpersThatLeftTheGroup) {
  ScreenReader reader(command("--setsid-helper"), 200ms);
  ASSERT_TRUE(reader.start().has_value());
  ASSERT_TRUE(wait_for_line_starting(record_, "setsid-helper pid="));
  const pid_t pid = *reader.process_id();
  const std::string helper_line = value_after(record_, "setsid-helper pid=");
  const pid_t helper = std::stoi(helper_line);
  ASSERT_EQ(helper_line, std::to_string(helper) + " sid=" + std::to_string(helper));
  ASSERT_TRUE(process_runs(helper));

  reader.stop();
  reader.wait_until_stopped();
  EXPECT_FALSE(process_runs(pid));
  EXPECT_TRUE(ends_soon(helper));
}

// The switch in the menu stops the reader on the main thread: the stop
// returns at once, and the reader (which ignores SIGTERM here) is killed
// after the grace on a thread of its own.
TEST_F(ScreenReaderProcess, StopReturnsBeforeTheReaderHasEnded) {
  ScreenReader reader(command("--ignore-term"), 3s);
  ASSERT_TRUE(reader.start().has_value());
  ASSERT_TRUE(wait_for_line_starting(record_, "ready"));
  const pid_t pid = *reader.process_id();

  ::testing::internal::CaptureStdout();
  reader.stop();
  EXPECT_FALSE(reader.running());
  EXPECT_FALSE(reader.process_id().has_value());
  // Within the grace: it still runs.
  EXPECT_TRUE(process_runs(pid));
  EXPECT_TRUE(wait_for_line_starting(record_, "signal TERM"));
  reader.wait_until_stopped();
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(process_runs(pid));
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{"TS  INFO screen reader killed pid=" + std::to_string(pid)});
}

TEST_F(ScreenReaderProcess, OneThatIgnoresTerminationIsKilledAfterTheGrace) {
  ScreenReader reader(command("--ignore-term"), 200ms);
  ASSERT_TRUE(reader.start().has_value());
  ASSERT_TRUE(wait_for_line_starting(record_, "ready"));
  const pid_t pid = *reader.process_id();

  ::testing::internal::CaptureStdout();
  reader.stop();
  reader.wait_until_stopped();
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(has_line(record_, "signal TERM"));
  EXPECT_FALSE(process_runs(pid));
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{"TS  INFO screen reader killed pid=" + std::to_string(pid)});
}

TEST_F(ScreenReaderProcess, TheDestructorStopsIt) {
  pid_t pid = -1;
  {
    ScreenReader reader(command());
    ASSERT_TRUE(reader.start().has_value());
    ASSERT_TRUE(wait_for_line_starting(record_, "ready"));
    pid = *reader.process_id();
  }
  EXPECT_TRUE(has_line(record_, "signal TERM"));
  EXPECT_FALSE(process_runs(pid));
}

TEST_F(ScreenReaderProcess, OneThatEndedByItselfStartsAgain) {
  ScreenReader reader(command("--exit"));
  ASSERT_TRUE(reader.start().has_value());
  const pid_t first = *reader.process_id();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (reader.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(reader.running());
  ASSERT_TRUE(reader.start().has_value());
  EXPECT_NE(*reader.process_id(), first);
  EXPECT_FALSE(process_runs(first));
}

struct StartFailure {
  const char* name;
  const char* command_line;
  const char* error;
};

class ScreenReaderStartFailure : public ScreenReaderProcess,
                                 public ::testing::WithParamInterface<StartFailure> {};

// The window shows a line for these; the log gets one warning.
TEST_P(ScreenReaderStartFailure, LogsOneWarningAndReturnsTheReason) {
  const StartFailure& c = GetParam();
  ScreenReader reader(c.command_line);
  ::testing::internal::CaptureStdout();
  const Result<void> started = reader.start();
  const std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), c.error);
  EXPECT_FALSE(reader.running());
  EXPECT_FALSE(reader.process_id().has_value());
  EXPECT_EQ(
      testing::normalised_log_lines(log),
      std::vector<std::string>{std::string("TS  WARN could not start screen reader command=") +
                               "\"" + c.command_line + "\" error=" + c.error});
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ScreenReaderStartFailure,
    ::testing::Values(StartFailure{"empty", "", "the command line is empty"},
                      StartFailure{"only_white_space", "   ", "the command line is empty"},
                      StartFailure{"unterminated_quote", "orca 'x",
                                   "the command line does not split into words"},
                      StartFailure{"missing_program", "/nonexistent/orca --replace",
                                   "No such file or directory (os error 2)"},
                      StartFailure{"not_on_the_path", "orlune-no-such-reader",
                                   "No such file or directory (os error 2)"},
                      StartFailure{"not_executable", ORLUNE_SOURCE_DIR "/README.md",
                                   "Permission denied (os error 13)"}),
    [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace orlune
