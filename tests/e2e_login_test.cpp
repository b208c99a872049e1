// Logins through the real greeter binary: typed with xdotool on a private
// X server, against orlune-fake-greetd, inside sandbox-run's fixtures.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "state.hpp"
#include "support/greeter_run.hpp"

namespace orlune {
namespace {

using ::testing::ElementsAre;
using testing::GreeterRun;
using testing::GreeterRunOptions;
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
  EXPECT_THAT(run.output(), HasSubstr(R"(INFO session started session="orlune")"));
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
  ASSERT_TRUE(run.wait_for_output(R"(ERROR session start failed session="orlune")"))
      << run.output();
  const auto refused = run.x_server().settled_screenshot();
  EXPECT_GT(testing::count_differing_pixels(idle, refused, below_entry(run, idle)), 0);

  // The form is back: a second login goes all the way to greetd again.
  // greetd took the refused session back itself: nothing to cancel.
  run.submit("demo");
  ASSERT_TRUE(run.wait_for_output(R"(ERROR session start failed session="orlune")", 2))
      << run.output();
  EXPECT_TRUE(run.greeter_alive());
  EXPECT_THAT(run.greetd_requests(), ElementsAre(kCreateSession, kAnswer, kStartSession,
                                                 kCreateSession, kAnswer, kStartSession));
}

// Accounts from LDAP or below uid 1000 are not in the list: with
// allow_other and no list user at all, "Other user…" is the only entry and
// its Username entry is where the keyboard goes first.
TEST(EndToEndLogin, TypedUsernameReachesCreateSession) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.passwd = "root:x:0:0:root:/root:/bin/bash\n",
                  .extra_config = "[users]\nallow_other = true\n"});

  run.submit("  ldap.user ");
  // Enter in the username went on to the password entry.
  run.type("demo");
  run.key("Return");
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
  EXPECT_THAT(
      run.greetd_requests(),
      ElementsAre(R"({"type":"create_session","username":"ldap.user"})", kAnswer, kStartSession));
  EXPECT_THAT(run.output(),
              HasSubstr(R"(INFO selected session user="ldap.user" session="orlune")"));
}

// A name typed under "Other user…" stays in the log as a trail, but as one
// quoted value: the escape sequence, the line break that would start a
// forged line and the right-to-left override that would turn the rest of
// the line around are written escaped. greetd gets the name as typed.
TEST(EndToEndLogin, ATypedNameIsLoggedEscaped) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.passwd = "root:x:0:0:root:/root:/bin/bash\n",
                  .extra_config = "[users]\nallow_other = true\n"});
  // The Username entry has the keyboard. Characters that no key types go
  // in through GTK's own Ctrl+Shift+U, the code point in hex, space:
  // xdotool would type them by remapping a spare key for a moment, and a
  // slow greeter reads that key after the mapping is gone.
  run.type("eve");
  run.key("ctrl+shift+u 1 b space");
  run.type("[2K");
  run.key("ctrl+shift+u a space");
  run.type("2026-12-15T03:55:16Z  INFO forged ");
  run.key("ctrl+shift+u 2 0 2 e space");
  run.type("drowssap");
  run.key("Return");
  run.type("demo");
  run.key("Return");
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();

  EXPECT_THAT(run.greetd_requests().front(),
              HasSubstr(R"("username":"eve\u001b[2K\n2026-12-15T03:55:16Z  INFO forged )"
                        "\u202e"
                        R"(drowssap")"));
  const std::string logged =
      R"("eve\u{1b}[2K\n2026-12-15T03:55:16Z  INFO forged \u{202e}drowssap")";
  const std::string output = run.output();
  EXPECT_THAT(output, HasSubstr("INFO selected session user=" + logged + R"( session="orlune")"));
  EXPECT_THAT(output, HasSubstr("INFO connected to greetd username=" + logged + "\n"));
  // The greeter's lines hold neither the escape nor the override, and no
  // line starts with what was typed after the line break.
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("request: ")) continue;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find("\u202e"), std::string::npos) << line;
    EXPECT_FALSE(line.starts_with("2026-12-15T03:55:16Z")) << line;
  }
}

// A hidden account is not in the list but can still log in by its typed
// name: here it is the only account, so "Other user…" is all there is.
TEST(EndToEndLogin, HiddenUserIsNotListedAndLogsInByTypedName) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.passwd = "alice:x:1000:1000:Alice Liddell,,,:/home/alice:/bin/bash\n",
                  .extra_config = "[users]\nallow_other = true\nhidden = [\"alice\"]\n"});
  EXPECT_THAT(run.output(), HasSubstr("INFO local login users discovered count=0"));
  run.submit("alice");
  run.type("demo");
  run.key("Return");
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
  EXPECT_THAT(run.greetd_requests(), ElementsAre(kCreateSession, kAnswer, kStartSession));
}

TEST(EndToEndLogin, ConfiguredEnvironmentFollowsTheSessionTypeOnTheWire) {
  SKIP_UNLESS_ROOT();
  GreeterRun run(
      {.extra_config = "environment = [\"MOZ_ENABLE_WAYLAND=1\", \"ORLUNE_TEST=two words\"]\n"});
  run.submit("demo");
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
  EXPECT_THAT(
      run.greetd_requests(),
      ElementsAre(
          kCreateSession, kAnswer,
          R"({"type":"start_session","cmd":["/bin/true","--orlune-session"],"env":)"
          R"(["XDG_SESSION_TYPE=wayland","MOZ_ENABLE_WAYLAND=1","ORLUNE_TEST=two words"]})"));
}

constexpr const char* kTwoUsers =
    "root:x:0:0:root:/root:/bin/bash\n"
    "alice:x:1000:1000:Alice Liddell,,,:/home/alice:/bin/bash\n"
    "bob:x:1001:1001:Bob:/home/bob:/bin/bash\n";
constexpr const char* kRemember = "[users]\nremember = true\n";

GreeterRunOptions remembering_run(const std::filesystem::path& state_directory) {
  return {.passwd = kTwoUsers,
          .extra_config = kRemember,
          .extra_sessions = {{"second.desktop",
                              "[Desktop Entry]\nName=Second\nExec=/bin/true --second\n"},
                             {"third.desktop",
                              "[Desktop Entry]\nName=Third\nExec=/bin/true --third\n"}},
          .state_directory = state_directory};
}

std::string start_session_of(std::string_view session) {
  return fmt::format(R"({{"type":"start_session","cmd":["/bin/true","--{}"],)"
                     R"("env":["XDG_SESSION_TYPE=wayland"]}})",
                     session);
}

// Opens the user list from the password entry, picks its first or its last
// user with the keyboard, and types the password. (A new name above the
// entry moves it away from where the run found it: no clicks.)
void log_in_as_listed_user(const GreeterRun& run, bool first) {
  // The list follows the pointer: keep it off the rows that open.
  run.x_server().xdotool({"mousemove", "0", "0"});
  run.key("shift+Tab space");
  run.x_server().settled_screenshot();
  // Home and End reach the first and the last row wherever the list opens.
  run.key(first ? "Home Return" : "End Return");
  run.x_server().settled_screenshot();
  run.key("Tab");
  run.type("demo");
  run.key("Return");
}

TEST(EndToEndLogin, StartedLoginIsRememberedAndPreselectedOnTheNextStart) {
  SKIP_UNLESS_ROOT();
  testing::TempDir state;

  // A first start: nothing remembered yet, which is no cause for a warning.
  {
    GreeterRun run(remembering_run(state.path()));
    run.submit("demo");
    ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
    EXPECT_THAT(run.output(), HasSubstr("INFO no remembered login yet"));
    EXPECT_THAT(run.output(), HasSubstr("INFO login remembered"));
    EXPECT_EQ(run.count_in_output(" WARN "), 0) << run.output();
  }
  EXPECT_EQ(testing::read_file(state.path() / "state.toml"), format_state({{{"alice", "orlune"}}}));

  // What the previous version of the greeter left after bob's login with
  // the second session: both preselected, so Enter after the password logs
  // bob into it.
  state.write("state.toml",
              "# The last login on this screen, preselected at the next start. Written by "
              "orlune-greeter.\nuser = \"bob\"\nsession = \"second\"\n");
  {
    GreeterRun run(remembering_run(state.path()));
    run.submit("demo");
    ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
    EXPECT_THAT(run.output(), HasSubstr("INFO remembered login loaded"));
    EXPECT_THAT(run.greetd_requests(),
                ElementsAre(R"({"type":"create_session","username":"bob"})", kAnswer,
                            R"({"type":"start_session","cmd":["/bin/true","--second"],)"
                            R"("env":["XDG_SESSION_TYPE=wayland"]})"));
  }
  EXPECT_EQ(testing::read_file(state.path() / "state.toml"), format_state({{{"bob", "second"}}}));
}

// People who share a machine each use their own desktop: choosing a user
// selects the session that user started last.
TEST(EndToEndLogin, EachUserGetsTheSessionTheyLastStarted) {
  SKIP_UNLESS_ROOT();
  testing::TempDir state;
  state.write("state.toml", format_state({{{"bob", "third"}, {"alice", "second"}}}));

  // bob logged in last and is preselected with his session; alice, chosen,
  // gets hers.
  {
    GreeterRun run(remembering_run(state.path()));
    log_in_as_listed_user(run, true);
    ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
    EXPECT_THAT(run.greetd_requests(),
                ElementsAre(R"({"type":"create_session","username":"alice"})", kAnswer,
                            start_session_of("second")));
  }
  EXPECT_EQ(testing::read_file(state.path() / "state.toml"),
            format_state({{{"alice", "second"}, {"bob", "third"}}}));

  // Now alice is preselected; bob, chosen, gets his own session back.
  {
    GreeterRun run(remembering_run(state.path()));
    log_in_as_listed_user(run, false);
    ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
    EXPECT_THAT(run.greetd_requests(), ElementsAre(R"({"type":"create_session","username":"bob"})",
                                                   kAnswer, start_session_of("third")));
  }
  EXPECT_EQ(testing::read_file(state.path() / "state.toml"),
            format_state({{{"bob", "third"}, {"alice", "second"}}}));
}

TEST(EndToEndLogin, TornOrForeignStateFileIsIgnoredWithOneWarning) {
  SKIP_UNLESS_ROOT();
  const char* const contents[] = {
      "user = \"bob\"\nsession = \"sec",
      "[appearance]\nshow_clock = true\n",
  };
  for (const char* content : contents) {
    testing::TempDir state;
    state.write("state.toml", content);
    GreeterRun run(remembering_run(state.path()));
    run.submit("demo");
    ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
    EXPECT_EQ(run.count_in_output("WARN ignoring a malformed remembered login"), 1) << run.output();
    EXPECT_EQ(run.count_in_output(" WARN "), 1) << run.output();
    // The defaults: the first user and the default session.
    EXPECT_THAT(run.greetd_requests(), ElementsAre(kCreateSession, kAnswer, kStartSession));
  }
}

}  // namespace
}  // namespace orlune
