// The worker against Debian's real greetd: greetd runs tests/programs/
// greetd_driver as its greeter on a free VT, inside a private mount namespace
// whose account files hold one throwaway user (tests/support/greetd_real_run).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fd.hpp"
#include "support/greetd_host.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

using testing::real_greetd_missing_prerequisite;

struct GreetdRun {
  testing::ProcessResult process;
  std::vector<std::string> result;
  std::vector<std::string> marker;
};

GreetdRun run_greetd(const std::string& mode) {
  testing::TempDir work;
  const std::string driver = std::string(ORLUNE_BINARY_DIR) + "/tests/greetd_driver";
  const std::string script = std::string(ORLUNE_SOURCE_DIR) + "/tests/support/greetd_real_run";
  testing::ProcessOptions options;
  options.timeout = std::chrono::seconds(240);
  GreetdRun run;
  run.process = testing::run_process({script, driver, work.path().string(), mode}, options);
  std::string_view output = run.process.standard_output;
  while (!output.empty()) {
    auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    if (line.starts_with("result: ")) run.result.emplace_back(line.substr(8));
    if (line.starts_with("marker: ")) run.marker.emplace_back(line.substr(8));
  }
  return run;
}

TEST(RealGreetd, WrongPasswordFailsThenRetryStartsTheWaylandSessionAsTheUserWithItsArguments) {
  if (auto reason = real_greetd_missing_prerequisite(); !reason.empty()) GTEST_SKIP() << reason;
  const GreetdRun run = run_greetd("login");
  ASSERT_EQ(run.process.exit_status, 0)
      << run.process.standard_output << run.process.standard_error;
  EXPECT_THAT(run.result,
              ElementsAre("Ready", StartsWith("SecretPrompt Password"),
                          StartsWith("AuthenticationFailed "), StartsWith("SecretPrompt Password"),
                          "AuthenticationSucceeded", "SessionStarted", "done"));
  // The session file's Exec quotes its arguments; greetd runs "cmd" through
  // a shell, and the session still gets each one whole.
  EXPECT_THAT(run.marker, ElementsAre("orlunetest wayland", "arg: two words", "arg: $(id -un)",
                                      "arg: a;b", "arg: it's"));
}

// What the worker's cancel guards against, seen on greetd itself: a session
// whose connection closed without a cancel blocks every new one until
// cancel_session arrives.
TEST(RealGreetd, KeepsAnAbandonedSessionUntilCancelled) {
  if (auto reason = real_greetd_missing_prerequisite(); !reason.empty()) GTEST_SKIP() << reason;
  const GreetdRun run = run_greetd("abandon");
  ASSERT_EQ(run.process.exit_status, 0)
      << run.process.standard_output << run.process.standard_error;
  EXPECT_THAT(run.result, ElementsAre(StartsWith("AuthMessage Password"),
                                      "Error a session is already being configured", "Success",
                                      StartsWith("AuthMessage Password"), "Success", "done"));
}

}  // namespace
}  // namespace orlune
