// Whole login conversations through the real greeter binary, typed with
// xdotool against orlune-fake-greetd: each ends in a started session or in
// a form that works again, and greetd is never left holding a session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/greeter_run.hpp"

namespace orlune {
namespace {

using ::testing::ElementsAre;
using testing::GreeterRun;
using testing::GreeterRunOptions;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Rect;
using testing::Screenshot;

constexpr const char* kCreateSession = R"({"type":"create_session","username":"alice"})";
constexpr const char* kAnswer = R"({"type":"post_auth_message_response","response":"****"})";
constexpr const char* kNullAnswer = R"({"type":"post_auth_message_response","response":null})";
constexpr const char* kCancel = R"({"type":"cancel_session"})";
constexpr const char* kStartSession =
    R"({"type":"start_session","cmd":["/bin/true","--orlune-session"],"env":["XDG_SESSION_TYPE=wayland"]})";

#define SKIP_UNLESS_ROOT()                                                   \
  if (!testing::running_as_root()) {                                         \
    GTEST_SKIP() << "needs root: the fixtures are mounted with sandbox-run"; \
  }

// The band below the entry where the "Log In" button and the status line
// are drawn.
Rect below_entry(const GreeterRun& run, const Screenshot& shot) {
  const Rect entry = run.entry_area(shot);
  return {0, entry.y + entry.height + 8, 1280, 240};
}

// Pixels that differ between the entry's text on two shots, each found where
// that shot draws it (a longer status line moves the panel).
int entry_difference(const GreeterRun& run, const Screenshot& first, const Screenshot& second) {
  const Rect a = run.entry_area(first);
  const Rect b = run.entry_area(second);
  int count = 0;
  for (int row = 0; row < a.height; ++row) {
    const std::size_t from = (static_cast<std::size_t>(a.y + row) * first.width + a.x) * 3;
    const std::size_t to = (static_cast<std::size_t>(b.y + row) * second.width + b.x) * 3;
    for (int column = 0; column < a.width; ++column) {
      if (first.rgb.compare(from + column * 3, 3, second.rgb, to + column * 3, 3) != 0) ++count;
    }
  }
  return count;
}

// Waits for the prompt that follows the last request to be drawn.
Screenshot settle_after(const GreeterRun& run, const char* request, int count = 1) {
  EXPECT_TRUE(run.wait_for_output(request, count)) << run.output();
  return run.x_server().settled_screenshot();
}

struct ConversationCase {
  const char* name;
  GreeterRunOptions options;
  std::function<void(GreeterRun&)> play;
};

class Conversation : public ::testing::TestWithParam<ConversationCase> {};

TEST_P(Conversation, EndsInASessionOrAUsableForm) {
  SKIP_UNLESS_ROOT();
  const ConversationCase& c = GetParam();
  GreeterRun run(c.options);
  c.play(run);
}

void ends_in_the_session(GreeterRun& run) {
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
  EXPECT_THAT(run.output(), HasSubstr("session: /bin/true --orlune-session\n"));
}

// Typed straight after the window appears, no click: the entry has the focus.
// Enter twice, as people do, at the start and on the answer to a prompt: the
// second one does nothing, so greetd sees one login and starts its session.
void double_enter(GreeterRun& run) {
  run.type("demo");
  run.key("Return Return");
  settle_after(run, kCreateSession);
  run.type("424242");
  run.key("Return Return");
  ends_in_the_session(run);
  EXPECT_THAT(run.greetd_requests(), ElementsAre(kCreateSession, kAnswer, kAnswer, kStartSession));
  EXPECT_THAT(run.standard_error(), Not(HasSubstr("did not receive a focus-out event")));
}

// A signal while a prompt waits: greetd gets its cancel before the
// connection closes, and the greeter ends with status 0.
std::function<void(GreeterRun&)> signal_while_prompting(int signal_number) {
  return [signal_number](GreeterRun& run) {
    run.submit("demo");
    settle_after(run, kCreateSession);
    ASSERT_EQ(::kill(run.greeter_pid(), signal_number), 0);
    ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
    EXPECT_THAT(run.greetd_requests(), ElementsAre(kCreateSession, kCancel));
    const std::string output = run.output();
    const auto cancel = output.find(kCancel);
    const auto closed = output.find("closed: connection 1\n");
    ASSERT_NE(closed, std::string::npos) << output;
    EXPECT_LT(cancel, closed) << output;
  };
}

// PAM's error message before the password prompt keeps the login going: the
// password typed at the start answers the prompt.
void error_message_then_secret_prompt(GreeterRun& run) {
  const auto idle = run.x_server().settled_screenshot();
  run.type("demo");
  run.key("Return");
  // The fake answers the password with silence: the message stays on screen.
  ASSERT_TRUE(run.wait_for_output(kAnswer)) << run.output();
  const auto waiting = run.x_server().settled_screenshot();
  EXPECT_THAT(run.greetd_requests(), ElementsAre(kCreateSession, kNullAnswer, kAnswer));
  EXPECT_GT(testing::count_differing_pixels(idle, waiting, below_entry(run, waiting)), 0);
  EXPECT_TRUE(run.greeter_alive());
}

// greetd's info and its prompt arrive together; the info stays readable
// while the prompt waits, and the answer completes the login.
void info_then_prompt(GreeterRun& run) {
  const auto idle = run.x_server().settled_screenshot();
  run.key("Return");  // no password typed: the prompt is the user's
  const auto prompting = settle_after(run, kNullAnswer);
  EXPECT_GT(testing::count_differing_pixels(idle, prompting, below_entry(run, prompting)), 0);
  run.type("demo");
  run.key("Return");
  ends_in_the_session(run);
  EXPECT_THAT(run.greetd_requests(),
              ElementsAre(kCreateSession, kNullAnswer, kAnswer, kStartSession));
}

// After a wrong answer to the visible prompt the form asks for a password
// again, masked.
void masked_after_failed_visible_prompt(GreeterRun& run) {
  run.type("424242");
  const auto masked = run.x_server().settled_screenshot();
  run.key("BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace");
  run.type("demo");
  run.key("Return");
  settle_after(run, kCreateSession);
  run.type("111111");
  run.key("Return");
  ASSERT_TRUE(run.wait_for_output(kCancel)) << run.output();
  run.x_server().settled_screenshot();
  // The refusal gives the entry the focus; what is typed is masked.
  run.type("424242");
  const auto after = run.x_server().settled_screenshot();
  EXPECT_EQ(entry_difference(run, masked, after), 0);
  run.key("BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace");
  run.type("demo");
  run.key("Return");
  settle_after(run, kCreateSession, 2);
  run.type("424242");
  run.key("Return");
  ends_in_the_session(run);
}

// When the fake greetd (run with --timing) received request `number`, or
// sent its reply, in milliseconds since it started; -1 when it did not.
double fake_greetd_time(const std::string& output, std::string_view what, int number) {
  const std::string suffix = " " + std::string(what) + " " + std::to_string(number) + "\n";
  for (std::size_t at = output.find("timing: "); at != std::string::npos;
       at = output.find("timing: ", at + 1)) {
    const std::size_t end = output.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = output.substr(at, end - at + 1);
    if (line.ends_with(suffix)) return std::stod(line.substr(8));
  }
  return -1;
}

// A fingerprint reader first: PAM asks for the finger and waits. The
// password typed meanwhile is held, Enter sends nothing, and it answers the
// password prompt the moment that arrives: one create_session, one session.
void password_typed_while_the_reader_waits(GreeterRun& run) {
  run.key("Return");  // no password: the finger, perhaps
  // The request is shown; greetd is silent for five seconds.
  settle_after(run, kNullAnswer);
  run.type("demo");
  run.key("Return");
  ends_in_the_session(run);
  EXPECT_THAT(run.greetd_requests(),
              ElementsAre(kCreateSession, kNullAnswer, kAnswer, kStartSession));
  // Nothing was typed after the prompt, so the answer can only be the one
  // held ready. How soon it follows the prompt (reply 2 to request 3) is
  // recorded for the benchmark's figures, not judged here: a busy machine
  // decides that, not the greeter.
  const std::string output = run.output();
  const double prompt_sent = fake_greetd_time(output, "reply", 2);
  const double answered = fake_greetd_time(output, "request", 3);
  ASSERT_GE(prompt_sent, 0) << output;
  ASSERT_GE(answered, 0) << output;
  ::testing::Test::RecordProperty("answer_after_prompt_us",
                                  static_cast<int>((answered - prompt_sent) * 1000));
}

// `orlune-greeter | true`: every log line meets a closed pipe, and the
// login still goes through.
void closed_standard_output(GreeterRun& run) {
  run.type("demo");
  run.key("Return");
  ends_in_the_session(run);
  EXPECT_THAT(run.greetd_requests(), ElementsAre(kCreateSession, kAnswer, kStartSession));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Conversation,
    ::testing::Values(
        ConversationCase{"double_enter_with_focus_from_the_start",
                         {.fake_greetd_arguments = {"--visible-prompt"}, .cursor_blink = true},
                         double_enter},
        ConversationCase{"sigterm_while_a_prompt_waits",
                         {.fake_greetd_arguments = {"--visible-prompt"}},
                         signal_while_prompting(SIGTERM)},
        ConversationCase{"sigint_while_a_prompt_waits",
                         {.fake_greetd_arguments = {"--visible-prompt"}},
                         signal_while_prompting(SIGINT)},
        ConversationCase{"error_message_then_secret_prompt",
                         {.script = "error-message Account locked after 3 failures\n"
                                    "secret Password:\n"
                                    "stall\n"},
                         error_message_then_secret_prompt},
        ConversationCase{"password_typed_while_the_reader_waits",
                         {.fake_greetd_arguments = {"--timing"},
                          .script = "info Place your finger on the fingerprint reader\n"
                                    "after 5000 secret Password:\n"},
                         password_typed_while_the_reader_waits},
        ConversationCase{"info_then_prompt_in_the_same_tick",
                         {.script = "info Place your finger on the reader\nsecret Password:\n"},
                         info_then_prompt},
        ConversationCase{
            "masked_after_a_failed_visible_prompt",
            {.fake_greetd_arguments = {"--visible-prompt", "--visible-answer", "424242"}},
            masked_after_failed_visible_prompt},
        ConversationCase{
            "closed_standard_output", {.greeter_output_closed = true}, closed_standard_output}),
    [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace orlune
