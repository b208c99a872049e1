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

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using testing::real_greetd_missing_prerequisite;

struct GreetdRun {
  testing::ProcessResult process;
  std::vector<std::string> result;
  std::vector<std::string> marker;
  std::vector<std::string> log;
};

GreetdRun run_greetd(const std::string& mode) {
  testing::TempDir work;
  const std::string driver = std::string(ORLUNE_BINARY_DIR "/tests/greetd_driver");
  const std::string script = std::string(ORLUNE_SOURCE_DIR "/tests/support/greetd_real_run");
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
    if (line.starts_with("log: ")) run.log.emplace_back(line.substr(5));
  }
  return run;
}

TEST(RealGreetd, WrongPasswordFailsThenRetryStartsTheWaylandSessionAsTheUserWithItsArguments) {
  if (auto reason = real_greetd_missing_prerequisite(); !reason.empty()) GTEST_SKIP() << reason;
  const GreetdRun run = run_greetd("login");
  ASSERT_EQ(run.process.exit_status, 0)
      << run.process.standard_output << run.process.standard_error;
  EXPECT_THAT(run.result, ElementsAre("Ready", StartsWith("SecretPrompt Password"),
                                      "AuthenticationFailed pam_authenticate: AUTH_ERR",
                                      "Outcome Login failed. Check what you typed and try again.",
                                      StartsWith("SecretPrompt Password"),
                                      "AuthenticationSucceeded", "SessionStarted", "done"));
  // A wrong password is routine: greetd's error answer to the cancel that
  // follows it is expected and leaves no WARN.
  EXPECT_THAT(run.log,
              Contains(HasSubstr(
                  R"(INFO authentication failed description="pam_authenticate: AUTH_ERR")")));
  EXPECT_THAT(run.log, Each(Not(HasSubstr(" WARN "))));
  // The session file's Exec quotes its arguments; greetd runs "cmd" through
  // a shell, and the session still gets each one whole.
  EXPECT_THAT(run.marker, ElementsAre("orlunetest wayland", "arg: two words", "arg: $(id -un)",
                                      "arg: a;b", "arg: it's"));
}

// What the worker's cancel guards against, seen on greetd itself: a session
// whose connection closed without a cancel blocks every new one until
// cancel_session arrives. So does a session whose password was wrong: PAM
// has ended it, and greetd answers the cancel with an error, yet lets go.
TEST(RealGreetd, KeepsAnAbandonedOrFailedSessionUntilCancelled) {
  if (auto reason = real_greetd_missing_prerequisite(); !reason.empty()) GTEST_SKIP() << reason;
  const GreetdRun run = run_greetd("abandon");
  ASSERT_EQ(run.process.exit_status, 0)
      << run.process.standard_output << run.process.standard_error;
  EXPECT_THAT(
      run.result,
      ElementsAre(StartsWith("AuthMessage Password"), "Error a session is already being configured",
                  "Success", StartsWith("AuthMessage Password"), "Success",
                  StartsWith("AuthMessage Password"), "AuthError pam_authenticate: AUTH_ERR",
                  "Error a session is already being configured",
                  "Error unable to send message: Connection refused (os error 111)",
                  StartsWith("AuthMessage Password"), "Success", "done"));
}

// greetd 0.9 does not run PAM's password change: the right but expired
// password ends in a refusal. PAM's request comes first, as it is; the
// refusal reads as what to do, and nothing of it is a WARN.
TEST(RealGreetd, ExpiredPasswordShowsPamsRequestThenWhatToDo) {
  if (auto reason = real_greetd_missing_prerequisite(); !reason.empty()) GTEST_SKIP() << reason;
  const GreetdRun run = run_greetd("expired");
  ASSERT_EQ(run.process.exit_status, 0)
      << run.process.standard_output << run.process.standard_error;
  EXPECT_THAT(run.result,
              ElementsAre("Ready", StartsWith("SecretPrompt Password"),
                          "ErrorMessage You are required to change your password immediately "
                          "(administrator enforced).",
                          "AuthenticationFailed pam_acct_mgmt: NEW_AUTHTOK_REQD",
                          "Outcome Your password has expired and cannot be changed on this "
                          "screen. Change it on a text console (press Ctrl+Alt+F3) or ask your "
                          "administrator.",
                          "done"));
  EXPECT_THAT(run.log, Contains(HasSubstr("INFO authentication failed "
                                          R"(description="pam_acct_mgmt: NEW_AUTHTOK_REQD")")));
  EXPECT_THAT(run.log, Each(Not(HasSubstr(" WARN "))));
}

}  // namespace
}  // namespace orlune
