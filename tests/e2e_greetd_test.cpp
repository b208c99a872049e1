// The real greeter as Debian's real greetd's greeter: greetd runs it on an X
// display this test owns, the test types a wrong password and then the right
// one, and greetd starts the session as the throwaway user
// (tests/support/e2e_greetd_run).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "support/fd.hpp"
#include "support/greetd_host.hpp"
#include "support/greeter_run.hpp"

namespace orlune {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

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

TEST(EndToEndRealGreetd, WrongPasswordThenTheRightOneStartsTheSessionAsTheUser) {
  if (auto reason = real_greetd_missing_prerequisite(); !reason.empty()) GTEST_SKIP() << reason;
  // greetd's greeter runs under its own PAM session: it connects to this
  // display without the test's credentials.
  testing::XServer x_server(/*open_access=*/true);
  testing::TempDir work;
  const std::string script = std::string(ORLUNE_SOURCE_DIR) + "/tests/support/e2e_greetd_run";

  auto greetd = std::async(std::launch::async, [&] {
    testing::ProcessOptions options;
    options.timeout = std::chrono::seconds(240);
    return testing::run_process(
        {script, testing::greeter_binary(), work.path().string(), x_server.display()}, options);
  });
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
  EXPECT_THAT(log, Contains(HasSubstr("INFO connected to greetd username=orlunetest")));
  EXPECT_THAT(log, Contains(HasSubstr("INFO session started session=orlune")));
  EXPECT_THAT(run.standard_output, ::testing::Not(HasSubstr(kRightPassword)));
}

}  // namespace
}  // namespace orlune
