// Logins through the real greeter binary: typed with xdotool on a private
// X server, against orlune-fake-greetd, inside sandbox-run's fixtures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/greeter_run.hpp"

namespace orlune {
namespace {

using ::testing::ElementsAre;
using testing::GreeterRun;
using ::testing::HasSubstr;
using testing::Rect;

constexpr const char* kCreateSession = R"({"type":"create_session","username":"alice"})";
constexpr const char* kAnswer = R"({"type":"post_auth_message_response","response":"****"})";
constexpr const char* kCancel = R"({"type":"cancel_session"})";
constexpr const char* kStartSession =
    R"({"type":"start_session","cmd":["/bin/true","--orlune-session"],"env":["XDG_SESSION_TYPE=wayland"]})";

#define SKIP_UNLESS_ROOT()                                                   \
  if (!testing::running_as_root()) {                                         \
    GTEST_SKIP() << "needs root: the fixtures are mounted with sandbox-run"; \
  }

// The band below the entry where the "Log In" button and the status line
// are drawn.
Rect below_entry(const GreeterRun& run, const testing::Screenshot& shot) {
  const Rect entry = run.entry_area(shot);
  return {0, entry.y + entry.height + 8, 1280, 240};
}

TEST(EndToEndLogin, WrongPasswordShowsTheRefusalAndTheRetryStartsTheSession) {
  SKIP_UNLESS_ROOT();
  GreeterRun run;
  const auto idle = run.x_server().settled_screenshot();

  run.submit("not-the-password");
  ASSERT_TRUE(run.wait_for_output("INFO authentication failed")) << run.output();
  ASSERT_TRUE(run.wait_for_output(kCancel)) << run.output();
  // greetd's description replaces the empty status line under the button.
  const auto refused = run.x_server().settled_screenshot();
  EXPECT_GT(testing::count_differing_pixels(idle, refused, below_entry(run, idle)), 0);

  // The refusal gives the emptied entry the focus: typing needs no click.
  run.type("demo");
  run.key("Return");
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
  EXPECT_THAT(run.greetd_requests(), ElementsAre(kCreateSession, kAnswer, kCancel, kCreateSession,
                                                 kAnswer, kStartSession));
  EXPECT_THAT(run.output(), HasSubstr("session: /bin/true --orlune-session\n"));
  EXPECT_THAT(run.output(), HasSubstr("INFO session started session=orlune"));
}

TEST(EndToEndLogin, VisiblePromptIsShownInClearAndItsAnswerReachesGreetd) {
  SKIP_UNLESS_ROOT();
  // The fake refuses any verification code but 424242, so the session
  // starts only if the typed code arrived intact.
  GreeterRun run({.fake_greetd_arguments = {"--visible-prompt", "--visible-answer", "424242"}});

  // The same digits in the masked password entry, for comparison.
  run.focus_entry();
  run.type("424242");
  const auto masked = run.x_server().settled_screenshot();
  run.key("BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace");
  const auto empty = run.x_server().settled_screenshot();
  run.type("demo");
  run.key("Return");

  ASSERT_TRUE(run.wait_for_output(kCreateSession)) << run.output();
  run.x_server().settled_screenshot();
  // The prompt took the focus; its entry shows what is typed as it is.
  run.type("424242");
  const auto clear = run.x_server().settled_screenshot();
  EXPECT_GT(testing::count_differing_pixels(masked, clear, run.entry_area(clear)), 20);
  EXPECT_GT(testing::count_differing_pixels(empty, clear, run.entry_area(clear)), 20);
  run.key("Return");

  // The code answers the visible prompt; the password typed at the start
  // answers the secret one without being asked for again.
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
  EXPECT_THAT(run.greetd_requests(), ElementsAre(kCreateSession, kAnswer, kAnswer, kStartSession));
}

TEST(EndToEndLogin, RefusedSessionStartShowsTheErrorAndTheFormWorksAgain) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.fake_greetd_arguments = {"--fail-start"}});
  const auto idle = run.x_server().settled_screenshot();

  run.submit("demo");
  ASSERT_TRUE(run.wait_for_output("ERROR session start failed session=orlune")) << run.output();
  ASSERT_TRUE(run.wait_for_output(kCancel)) << run.output();
  const auto refused = run.x_server().settled_screenshot();
  EXPECT_GT(testing::count_differing_pixels(idle, refused, below_entry(run, idle)), 0);

  // The form is back: a second login goes all the way to greetd again.
  run.submit("demo");
  ASSERT_TRUE(run.wait_for_output("ERROR session start failed session=orlune", 2)) << run.output();
  ASSERT_TRUE(run.wait_for_output(kCancel, 2)) << run.output();
  EXPECT_TRUE(run.greeter_alive());
  EXPECT_THAT(run.greetd_requests(), ElementsAre(kCreateSession, kAnswer, kStartSession, kCancel,
                                                 kCreateSession, kAnswer, kStartSession, kCancel));
}

}  // namespace
}  // namespace orlune
