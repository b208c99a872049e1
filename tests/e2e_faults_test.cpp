// The real greeter binary against a greetd that misbehaves: it keeps running,
// keeps drawing, shows the failure, stays small, and the next login works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fake_greetd.hpp"
#include "support/greeter_run.hpp"

namespace orlune {
namespace {

using ::testing::ElementsAre;
using testing::GreeterRun;
using ::testing::HasSubstr;

#define SKIP_UNLESS_ROOT()                                                   \
  if (!testing::running_as_root()) {                                         \
    GTEST_SKIP() << "needs root: the fixtures are mounted with sandbox-run"; \
  }

// Far below the 4 GiB a hostile length prefix announces.
constexpr long kResidentLimitKib = 1024 * 1024;

// The process is alive and small, and its window still takes typing: the
// main thread is not stuck behind the worker. Leaves the entry empty.
void expect_greeter_responsive(const GreeterRun& run) {
  EXPECT_TRUE(run.greeter_alive());
  const long peak = run.status_kib("VmHWM");
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kResidentLimitKib);
  run.focus_entry();
  const auto before = run.x_server().settled_screenshot();
  run.type("abc");
  if (!run.x_server().wait_for_change(before, run.entry_area(before))) {
    const auto path = std::filesystem::temp_directory_path() / "orlune-e2e-not-typed.png";
    testing::save_png(run.x_server().screenshot(), path);
    ADD_FAILURE() << "typed characters never appeared in the entry; the screen is in " << path;
  }
  run.key("BackSpace BackSpace BackSpace");
}

struct FaultCase {
  const char* name;
  // The fake greetd's answer to the first create_session; every later
  // request gets its ordinary behaviour.
  const char* script;
  const char* logged;
};

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

class GreetdFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(GreetdFault, IsReportedAndTheNextLoginWorks) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.script = GetParam().script});
  const auto idle = run.x_server().settled_screenshot();

  run.submit("demo");
  ASSERT_TRUE(run.wait_for_output(GetParam().logged)) << run.output();
  // The same text goes to the status line under the button.
  const auto failed = run.x_server().settled_screenshot();
  const auto entry = run.entry_area(idle);
  EXPECT_GT(
      testing::count_differing_pixels(idle, failed, testing::Rect{0, entry.y + 60, 1280, 240}), 0);
  expect_greeter_responsive(run);

  run.submit("demo");
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
  EXPECT_THAT(run.output(), HasSubstr("session: /bin/true --orlune-session\n"));
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, GreetdFault,
    ::testing::Values(
        FaultCase{"EofBeforeTheReply", "close\n",
                  "WARN could not begin greetd session error=greetd IPC failed: EOF\n"},
        FaultCase{"EofInsideTheFrame", "truncated 64 {\"type\":\"auth_mess\n",
                  "WARN could not begin greetd session error=greetd IPC failed: i/o error: "
                  "failed to fill whole buffer\n"},
        // A reply read whole but not understood leaves the stream in step:
        // the worker cancels the session on it (that request takes the
        // fake's ordinary answer).
        FaultCase{"NotJson", "raw this is not json\n",
                  "WARN could not begin greetd session error=greetd IPC failed: serialization "
                  "error: "},
        FaultCase{"UnknownReplyType", "raw {\"type\":\"surprise\"}\n",
                  "WARN could not begin greetd session error=greetd IPC failed: serialization "
                  "error: "},
        FaultCase{"FourGibibyteLengthPrefix", "truncated 4294967295 {\"type\":\"success\"}\n",
                  "WARN could not begin greetd session error=greetd IPC failed: i/o error: "
                  "failed to fill whole buffer\n"}),
    [](const auto& instance) { return std::string(instance.param.name); });

// greetd stops in the middle of a reply and the user, tired of waiting,
// types and presses Enter again: the form is locked while the answer is out,
// so nothing is sent; once greetd gives up, the form is back and the next
// login goes through.
TEST(EndToEndFaults, StallMidReplyLocksTheFormUntilGreetdGivesUp) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.script = "visible Verification code:\n"
                            "stall 200 {\"type\":\"auth_message\",\"auth_mess\n"
                            // greetd still holds the abandoned session; this
                            // one accepts the next login without a prompt.
                            "success\n"
                            "success\n"});

  run.submit("demo");
  ASSERT_TRUE(run.wait_for_output(R"("username":"alice"})")) << run.output();
  run.x_server().settled_screenshot();
  // The verification prompt has the focus; its answer meets the stall.
  run.type("123456");
  run.key("Return");
  ASSERT_TRUE(run.wait_for_output(R"({"type":"post_auth_message_response","response":"****"})"))
      << run.output();
  run.x_server().settled_screenshot();

  // Typing and Enter while the answer is out reach nothing.
  run.type("demo");
  run.key("Return");
  EXPECT_TRUE(run.greeter_alive());

  run.release_stalled_greetd();
  ASSERT_TRUE(
      run.wait_for_output("WARN authentication exchange failed error=greetd IPC failed: "
                          "i/o error: failed to fill whole buffer\n"))
      << run.output();
  EXPECT_EQ(run.count_in_output("INFO selected session"), 1) << run.output();
  EXPECT_EQ(run.greetd_requests().size(), 2u) << run.output();

  run.submit("demo");
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
  EXPECT_EQ(run.count_in_output("INFO connected to greetd"), 2) << run.output();
  EXPECT_THAT(run.output(), HasSubstr("session: /bin/true --orlune-session\n"));
}

// GREETD_SOCK is read afresh for every login: when the socket vanishes the
// login fails with the system's reason, and a greetd that comes back at the
// same path is used at once.
TEST(EndToEndFaults, VanishedSocketFailsTheLoginUntilGreetdIsBack) {
  SKIP_UNLESS_ROOT();
  GreeterRun run;
  run.submit("not-the-password");
  ASSERT_TRUE(run.wait_for_output("INFO authentication failed")) << run.output();
  ASSERT_TRUE(run.wait_for_output(R"({"type":"cancel_session"})")) << run.output();

  const std::string socket_path = run.greetd_socket_path();
  ASSERT_FALSE(socket_path.empty());
  ASSERT_TRUE(std::filesystem::remove(socket_path));

  run.submit("demo");
  ASSERT_TRUE(
      run.wait_for_output("WARN could not begin greetd session error=could not connect to "
                          "greetd socket: No such file or directory (os error 2)\n"))
      << run.output();
  expect_greeter_responsive(run);

  fake_greetd::Options back_again;
  back_again.socket_path = socket_path;
  auto greetd = fake_greetd::FakeGreetd::start(std::move(back_again));
  ASSERT_TRUE(greetd) << greetd.error().message();
  run.submit("demo");
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
  EXPECT_THAT((*greetd)->started_sessions(),
              ElementsAre(ElementsAre("/bin/true", "--orlune-session")));
}

}  // namespace
}  // namespace orlune
