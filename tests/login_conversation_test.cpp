// The login conversation on its own, without a display: what the person
// does and what the worker sends go in; what the form shows and what greetd
// is sent come out. The test plays both the window (an answer entry that
// renders each update) and the worker (the far ends of the real channels).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "login/conversation.hpp"
#include "support/accounts.hpp"
#include "support/conversation_screen.hpp"
#include "support/log.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

using login::FocusMove;
using login::FormUpdate;
using login::LoginConversation;
using testing::ConversationOptions;
using testing::describe;
using testing::make_session;
using testing::name_of;
using Screen = testing::ConversationScreen;
using testing::make_user;
using testing::two_sessions;
using testing::two_users;
namespace event = greetd::event;
namespace state = login::state;

// What the person or the worker does, one step at a time.
struct Type {
  // Goes into the entry and sends nothing by itself; a Click or Enter step has to follow.
  std::string text;
};
struct Click {};  // "Log In"
struct Enter {};
// Only queues the event. A row that needs it handled before the next step adds a Tick, and one
// that leaves the Tick for its input tests the handling itself.
struct Event {  // sent, not yet handled
  greetd::WorkerEvent event;
};
// One Tick handles what is queued at that point, so several Event steps before it arrive together,
// as they may in the running greeter.
struct Tick {};  // one drain of the worker's events, as the event watch runs it
// The events are all queued before the drain, which shows how they act on one another within a
// single tick. Used as a row's input, it lets one step stand for a whole exchange with PAM.
struct Drain {   // sent, then one drain
  std::vector<greetd::WorkerEvent> events;
};
// Takes away the worker's side of the conversation. Nothing is reported at that moment: a later
// Tick with nothing to send leaves the status empty, and the loss shows only when a command has to
// be sent.
struct WorkerGone {};
struct SelectUser {
  // Counted from zero in the list of users, so 1 is bob in these rows; kNoRow stands for no
  // selection.
  std::size_t row;
};
struct Reveal {};   // the peek icon
struct Refocus {};  // the machine woke from sleep
using Step =
    std::variant<Type, Click, Enter, Event, Drain, Tick, WorkerGone, SelectUser, Reveal, Refocus>;

// Gives every kind of step its call on the screen. A new alternative in Step needs its own branch
// here, because without one the chain still compiles and the step does nothing.
void run_step(Screen& screen, const Step& step) {
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        // The test has to be made at compile time: the lambda is instantiated for each
        // alternative, and s.text wouldn't compile for a step such as Click that has no such
        // member.
        if constexpr (std::is_same_v<S, Type>) {
          screen.type(s.text);
        } else if constexpr (std::is_same_v<S, Click>) {
          screen.click();
        } else if constexpr (std::is_same_v<S, Enter>) {
          screen.enter();
        } else if constexpr (std::is_same_v<S, Event>) {
          screen.send(s.event);
        } else if constexpr (std::is_same_v<S, Drain>) {
          // Everything is sent before the single drain. Draining inside the loop would turn one
          // tick into several and hide mistakes in the order of handling.
          for (const auto& e : s.events) screen.send(e);
          screen.drain();
        } else if constexpr (std::is_same_v<S, Tick>) {
          screen.drain();
        } else if constexpr (std::is_same_v<S, WorkerGone>) {
          screen.worker_gone();
        } else if constexpr (std::is_same_v<S, SelectUser>) {
          screen.select_user(s.row);
        } else if constexpr (std::is_same_v<S, Reveal>) {
          screen.reveal();
        } else if constexpr (std::is_same_v<S, Refocus>) {
          screen.refocus();
        }
      },
      step);
}

// A state the row starts from, and how a fresh form gets there.
struct Given {
  // The name of the state the steps must lead to. The test asserts it before it gives the input,
  // so a row can't pass from the wrong starting point.
  const char* state;
  // Run in order on a new screen. Commands they send are thrown away before the input, and so
  // don't appear in the row's expected commands.
  std::vector<Step> steps;
};

// What the row's input leaves: what the person sees and what greetd is
// sent. What takes input in each state is the LookOfEachState table's.
// Unset optionals are not checked.
struct Expected {
  // The state after the input, compared by the name that name_of gives it.
  const char* state;
  // The whole status line, with several messages joined by a newline. It is compared in every row,
  // so an empty string here means that nothing may be shown.
  std::string status;
  // A password waits, out of sight, for greetd's secret prompt.
  bool password_held;
  // The commands the input sent, in order.
  std::vector<std::string> commands = {};
  // The line above the entry (and its placeholder), and whether it masks.
  std::optional<std::string> prompt = std::nullopt;
  // Matters when a visible prompt comes before or after a password: the entry must go back to
  // masking before the next password is typed into it.
  std::optional<bool> masked = std::nullopt;
  // "answer" is the entry, and "none" means that the keyboard was kept out of the form, as while a
  // login is at work.
  std::optional<std::string> focus = std::nullopt;
  // Unlike the optionals this is always compared. A row that leaves text in the entry, such as one
  // where nothing was submitted, has to name it, and the default proves that the entry was
  // emptied.
  std::string entry = "";
  // What the person revealed with the peek icon still shows in clear.
  std::optional<bool> revealed = std::nullopt;
};

// One line of the state table: a way into a state, a single input, and what must hold afterwards.
// The name also becomes part of the test's name, so it may contain only letters, digits and
// underscores and must be unique within its table.
struct Row {
  const char* name;
  Given given;
  // Exactly one step, so that a change seen afterwards has one cause. Several events that belong
  // together go into a Drain.
  Step input;
  Expected expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Holds nothing itself: each row makes its own Screen in the test body, so no state passes from
// one row to the next.
class Conversation : public ::testing::TestWithParam<Row> {};

// Replays the row's way into its state, checks that it got there, gives the one input and compares
// the result. The tables below all run through this body, so a check added here applies to each of
// their rows.
TEST_P(Conversation, FollowsTheStateTable) {
  const Row& row = GetParam();
  Screen screen;
  // Nothing holds the keyboard where a row expects the entry to get it.
  screen.forget_focus();
  for (const Step& step : row.given.steps) run_step(screen, step);
  // An assertion that stops the test, because comparing results after a wrong start would only
  // produce misleading failures.
  ASSERT_STREQ(name_of(screen.conversation().state()), row.given.state);
  // Called for its effect: it takes the commands that the steps above sent, for example the
  // StartLogin of a first click, so that the check below sees only what the input causes.
  screen.commands();

  run_step(screen, row.input);

  const Expected& e = row.expected;
  EXPECT_STREQ(name_of(screen.conversation().state()), e.state);
  EXPECT_EQ(screen.view().status, e.status);
  // Asks about the password kept by the conversation, not about text in the entry. In a
  // typed-ahead row the entry can hold "hunter2" while this is false.
  EXPECT_EQ(screen.conversation().holds_password(), e.password_held);
  // Compared as a whole list, so a row that names no commands proves that the input sent none.
  EXPECT_EQ(screen.commands(), e.commands);
  // The optional is tested first, since reading an empty one is undefined, and a row that leaves
  // it unset makes no claim.
  if (e.prompt) {
    EXPECT_EQ(screen.view().prompt, *e.prompt);
  }
  if (e.masked) {
    EXPECT_EQ(screen.view().masked, *e.masked);
  }
  if (e.focus) {
    EXPECT_EQ(screen.focus(), *e.focus);
  }
  EXPECT_EQ(screen.entry(), e.entry);
  if (e.revealed) {
    EXPECT_EQ(screen.revealed(), *e.revealed);
  }
}

// What GTK's lists report with nothing selected.
constexpr std::size_t kNoRow = 0xffffffff;
// The flag marks a prompt whose answer must be masked, and it is what lets a held password answer
// without the person. These constants must stay above the Givens that copy them, because objects
// in one file are initialised in the order they are written.
const event::Prompt secret_prompt{"Password:", true};
// Shown in clear, and never answered from a held password: the form asks the person, and the
// password stays held for a later secret prompt.
const event::Prompt visible_prompt{"Token:", false};
// A message that asks for nothing. Arriving after the login has started, it opens the entry for
// typing ahead, and its text stays in the status while a typed-ahead password is sent.
const event::Info kFingerprint{"Place your finger on the fingerprint reader"};

// The usual ways into a state.
const Given kFresh{"Idle", {}};
// The click sends StartLogin without the password, which the conversation holds until greetd asks
// for a secret.
const Given kStartedWithPassword{"Starting", {Type{"hunter2"}, Click{}}};
// Submitting an empty entry still starts a login, but nothing is held, so the first secret prompt
// goes to the person.
const Given kStartedWithoutPassword{"Starting", {Click{}}};
// The Tick sends the held password as the answer, and the state remains Starting because the
// person was never asked. The password is now used up: a second secret prompt has to be shown.
const Given kPasswordAnsweredAPrompt{"Starting",
                                     {Type{"hunter2"}, Click{}, Event{secret_prompt}, Tick{}}};
// "hunter2" is still held here although the form asks for the token. What is typed next answers
// "Token:" and doesn't replace the password.
const Given kVisiblePromptShown{"AwaitingAnswer",
                                {Type{"hunter2"}, Click{}, Event{visible_prompt}, Tick{}}};
// Two texts are in play: "123456" went out as the answer to "Token:", while "hunter2" is still
// held and will answer a secret prompt that follows.
const Given kVisiblePromptAnswered{
    "Answering",
    {Type{"hunter2"}, Click{}, Event{visible_prompt}, Tick{}, Type{"123456"}, Click{}}};
// The first Click finds an empty entry, so no password is held. The message then opens the entry,
// and "hunter2" sits there unsent. A secret prompt takes it at once, a visible prompt moves it
// from the entry into the conversation's keeping, and success or failure wipes it.
const Given kTypedAhead{"TypingAhead", {Click{}, Event{kFingerprint}, Tick{}, Type{"hunter2"}}};

// Serves as PAM's own message in the input and again as the first line of the expected status,
// which shows that the text is passed on unchanged.
const char* const kChangeRequest =
    "You are required to change your password immediately (administrator enforced).";
// Expected when the failure carries NEW_AUTHTOK_REQD. It stands below PAM's request, so the person
// reads first what is wanted and then how to do it.
const char* const kPasswordExpired =
    "Your password has expired and cannot be changed on this screen. Change it on a text console "
    "(press Ctrl+Alt+F3) or ask your administrator.";
// Expected for AUTH_ERR when no message of PAM's is left to show. Below such a message the outcome
// shrinks to "Login failed.", since advice about typing could contradict what PAM just said.
const char* const kCheckWhatYouTyped = "Login failed. Check what you typed and try again.";
// Expected when the failure comes with an empty description, so there is no ground for blaming
// what was typed.
const char* const kLoginFailed = "Login failed. If this keeps happening, ask your administrator.";
// Expected when a command can't reach the worker. The state still moves on as if it had been sent,
// to Starting or Answering, which keeps the form locked. An automatic answer also uses up the held
// password, whereas a failed start still holds it.
const char* const kUnavailable = "Internal greeter channel is unavailable.";

// Submitting sends the user's name and the session, "alice orlune" by default, and keeps the
// password back. In the row for the second Enter the first one is among the preparing steps, so
// the empty command list shows that the repeat sent nothing. With no user selected no login
// starts, and the typed password stays in the entry rather than being lost.
INSTANTIATE_TEST_SUITE_P(
    Starting, Conversation,
    ::testing::Values(Row{"start_login_keeps_the_password",
                          {"Idle", {Type{"hunter2"}}},
                          Click{},
                          {.state = "Starting",
                           .status = "Starting authentication...",
                           .password_held = true,
                           .commands = {"StartLogin alice orlune"},
                           .focus = "none"}},
                      Row{"enter_starts_exactly_one_login",
                          {"Idle", {SelectUser{1}, Type{"hunter2"}}},
                          Enter{},
                          {.state = "Starting",
                           .status = "Starting authentication...",
                           .password_held = true,
                           .commands = {"StartLogin bob orlune"}}},
                      Row{"no_selected_user",
                          {"Idle", {SelectUser{kNoRow}, Type{"hunter2"}}},
                          Click{},
                          {.state = "Idle",
                           .status = "No login user is available.",
                           .password_held = false,
                           .prompt = "Password",
                           .masked = true,
                           .entry = "hunter2"}},
                      Row{"second_enter_at_login_start_sends_nothing",
                          {"Starting", {Type{"hunter2"}, Enter{}}},
                          Enter{},
                          {.state = "Starting",
                           .status = "Starting authentication...",
                           .password_held = true,
                           .focus = "none"}},
                      Row{"ready_changes_nothing",
                          kFresh,
                          Drain{{event::Ready{}}},
                          {.state = "Idle", .status = "", .password_held = false}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// A held password answers one secret prompt, once; visible prompts and any further secret one go
// to the person. An empty answer is still sent, which appears as "AnswerPrompt " with nothing
// after the space. In the row with five events the password goes out between "first" and "second",
// then "Token:" is shown. Since that prompt comes between "second" and "last", only "last" is left
// in the status.
INSTANTIATE_TEST_SUITE_P(
    Prompts, Conversation,
    ::testing::Values(
        Row{"pending_password_answers_the_secret_prompt_unseen",
            kStartedWithPassword,
            Drain{{secret_prompt}},
            {.state = "Starting",
             .status = "Starting authentication...",
             .password_held = false,
             .commands = {"AnswerPrompt hunter2"},
             .prompt = "Password",
             .masked = true}},
        Row{"empty_password_leaves_the_secret_prompt_to_the_user",
            kStartedWithoutPassword,
            Drain{{secret_prompt}},
            {.state = "AwaitingAnswer",
             .status = "",
             .password_held = false,
             .prompt = "Password:",
             .masked = true,
             .focus = "answer"}},
        Row{"visible_prompt_is_shown_in_clear",
            kStartedWithPassword,
            Drain{{visible_prompt}},
            {.state = "AwaitingAnswer",
             .status = "",
             .password_held = true,
             .prompt = "Token:",
             .masked = false,
             .focus = "answer"}},
        Row{"answering_a_prompt",
            {"AwaitingAnswer",
             {Type{"hunter2"}, Click{}, Event{visible_prompt}, Tick{}, Type{"123456"}}},
            Click{},
            {.state = "Answering",
             .status = "",
             .password_held = true,
             .commands = {"AnswerPrompt 123456"},
             .prompt = "Token:",
             .masked = false}},
        Row{"answering_with_an_empty_entry_sends_empty_text",
            {"AwaitingAnswer", {Click{}, Event{visible_prompt}, Tick{}}},
            Click{},
            {.state = "Answering",
             .status = "",
             .password_held = false,
             .commands = {"AnswerPrompt "}}},
        Row{"secret_prompt_after_a_visible_one_uses_the_pending_password",
            kVisiblePromptAnswered,
            Drain{{secret_prompt}},
            {.state = "Answering",
             .status = "",
             .password_held = false,
             .commands = {"AnswerPrompt hunter2"}}},
        Row{"second_secret_prompt_is_shown_masked",
            kPasswordAnsweredAPrompt,
            Drain{{event::Prompt{"Password again:", true}}},
            {.state = "AwaitingAnswer",
             .status = "",
             .password_held = false,
             .prompt = "Password again:",
             .masked = true,
             .focus = "answer"}},
        Row{"second_enter_while_answering_sends_nothing",
            {"Answering",
             {Type{"hunter2"}, Click{}, Event{visible_prompt}, Tick{}, Type{"123456"}, Enter{}}},
            Enter{},
            {.state = "Answering", .status = "", .password_held = true, .focus = "none"}},
        Row{"events_queued_between_ticks_are_handled_in_order",
            kStartedWithPassword,
            Drain{{event::Info{"first"}, secret_prompt, event::Info{"second"}, visible_prompt,
                   event::Info{"last"}}},
            {.state = "AwaitingAnswer",
             .status = "last",
             .password_held = false,
             .commands = {"AnswerPrompt hunter2"},
             .prompt = "Token:",
             .masked = false}},
        Row{"drop_downs_stay_locked_while_a_prompt_waits",
            kStartedWithoutPassword,
            Drain{{secret_prompt}},
            {.state = "AwaitingAnswer",
             .status = "",
             .password_held = false,
             .prompt = "Password:",
             .masked = true,
             .focus = "answer"}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// A message that doesn't end the login opens the entry for typing ahead, unless a prompt is
// already waiting, and leaves a held password alone. The ends_login flag makes the difference for
// errors. Where a message precedes the secret prompt in one tick, the state ends as Answering, not
// Starting, and the message stays in view. It goes away at the person's next submit, not at an
// automatic answer.
INSTANTIATE_TEST_SUITE_P(
    PamMessages, Conversation,
    ::testing::Values(
        Row{"info_lets_a_password_be_typed_ahead",
            kStartedWithPassword,
            Drain{{event::Info{"Touch your key"}}},
            {.state = "TypingAhead",
             .status = "Touch your key",
             .password_held = true,
             .prompt = "Password",
             .masked = true,
             .focus = "answer"}},
        Row{"info_while_a_prompt_waits_changes_only_the_status",
            kVisiblePromptShown,
            Drain{{event::Info{"Touch your key"}}},
            {.state = "AwaitingAnswer",
             .status = "Touch your key",
             .password_held = true,
             .prompt = "Token:",
             .masked = false}},
        Row{"pam_error_message_keeps_the_login_and_the_password",
            kStartedWithPassword,
            Drain{{event::Error{.text = "Account locked for 10 minutes", .ends_login = false}}},
            {.state = "TypingAhead",
             .status = "Account locked for 10 minutes",
             .password_held = true}},
        Row{"pam_error_message_then_secret_prompt_in_one_tick",
            kStartedWithPassword,
            Drain{{event::Error{.text = "Password expires in 3 days", .ends_login = false},
                   secret_prompt}},
            {.state = "Answering",
             .status = "Password expires in 3 days",
             .password_held = false,
             .commands = {"AnswerPrompt hunter2"}}},
        Row{"info_then_prompt_in_one_tick_keeps_the_info",
            kStartedWithoutPassword,
            Drain{{event::Info{"Place your finger on the reader"}, secret_prompt}},
            {.state = "AwaitingAnswer",
             .status = "Place your finger on the reader",
             .password_held = false,
             .prompt = "Password:",
             .masked = true,
             .focus = "answer"}},
        Row{"next_submit_clears_the_message",
            {"AwaitingAnswer",
             {Click{}, Event{event::Info{"Place your finger on the reader"}}, Event{secret_prompt},
              Tick{}, Type{"hunter2"}}},
            Enter{},
            {.state = "Answering",
             .status = "",
             .password_held = false,
             .commands = {"AnswerPrompt hunter2"}}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Failures and errors that end the login go back to Idle with a masked password entry and nothing
// held. The raw texts are not shown: "greetd IPC failed: EOF" reads as the login service not being
// available. PAM's messages are kept above the outcome, at most the last two, so "one", "two",
// "two", "three" leaves "two" and "three". An automatic answer keeps them, but a submit by the
// person clears them, after which the outcome gives its advice about typing again.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Conversation,
    ::testing::Values(
        Row{"error_returns_to_idle_and_drops_the_password",
            kStartedWithPassword,
            Drain{{event::Error{"greetd IPC failed: EOF"}}},
            {.state = "Idle",
             .status = "The login service is not available.",
             .password_held = false}},
        Row{"error_during_a_prompt_restores_the_password_form",
            kVisiblePromptShown,
            Drain{{event::Error{.text = "a session is already being configured",
                                .cause = event::Error::Cause::Greetd}}},
            {.state = "Idle",
             .status = "The login service is busy. Try again in a moment.",
             .password_held = false,
             .prompt = "Password",
             .masked = true,
             .focus = "answer"}},
        Row{"authentication_failed_without_description",
            kStartedWithPassword,
            Drain{{event::AuthenticationFailed{""}}},
            {.state = "Idle",
             .status = kLoginFailed,
             .password_held = false,
             .prompt = "Password",
             .masked = true,
             .focus = "answer"}},
        Row{"authentication_failed_reads_as_a_sentence",
            kPasswordAnsweredAPrompt,
            Drain{{event::AuthenticationFailed{"pam_authenticate: AUTH_ERR"}}},
            {.state = "Idle",
             .status = kCheckWhatYouTyped,
             .password_held = false,
             .focus = "answer"}},
        Row{"authentication_succeeded_disables_the_form_and_locks_the_lists",
            kPasswordAnsweredAPrompt,
            Drain{{event::AuthenticationSucceeded{}}},
            {.state = "Authenticated",
             .status = "Starting session...",
             .password_held = false,
             .focus = "none"}},
        Row{"failed_visible_prompt_leaves_a_masked_password_form",
            {"Answering", {Click{}, Event{visible_prompt}, Tick{}, Type{"123456"}, Click{}}},
            Drain{{event::AuthenticationFailed{"pam_authenticate: AUTH_ERR"}}},
            {.state = "Idle",
             .status = kCheckWhatYouTyped,
             .password_held = false,
             .prompt = "Password",
             .masked = true,
             .focus = "answer"}},
        // PAM's messages of the attempt stay above its outcome.
        Row{"expired_password_shows_pams_request_above_what_to_do",
            kPasswordAnsweredAPrompt,
            Drain{{event::Error{.text = kChangeRequest, .ends_login = false},
                   event::AuthenticationFailed{"pam_acct_mgmt: NEW_AUTHTOK_REQD"}}},
            {.state = "Idle",
             .status = std::string(kChangeRequest) + "\n" + kPasswordExpired,
             .password_held = false,
             .prompt = "Password",
             .masked = true,
             .focus = "answer"}},
        // A lock reads as a lock: no advice to check the typing under
        // PAM's own words, which come together when nothing is asked
        // between them.
        Row{"locked_account_reads_pams_words_above_a_plain_outcome",
            kStartedWithPassword,
            Drain{{event::Error{.text = "The account is locked due to 2 failed logins.",
                                .ends_login = false},
                   event::Info{"(10 minutes left to unlock)"},
                   event::AuthenticationFailed{"pam_authenticate: AUTH_ERR"}}},
            {.state = "Idle",
             .status = "The account is locked due to 2 failed logins.\n"
                       "(10 minutes left to unlock)\nLogin failed.",
             .password_held = false,
             .prompt = "Password",
             .masked = true,
             .focus = "answer"}},
        Row{"pams_message_before_the_prompt_it_answered_leaves_a_plain_outcome",
            kStartedWithPassword,
            Drain{{event::Info{"Password expires in 3 days"}, secret_prompt,
                   event::AuthenticationFailed{"pam_authenticate: AUTH_ERR"}}},
            {.state = "Idle",
             .status = "Password expires in 3 days\nLogin failed.",
             .password_held = false,
             .commands = {"AnswerPrompt hunter2"}}},
        Row{"of_many_messages_in_a_row_the_last_two_show",
            kStartedWithPassword,
            Drain{
                {event::Info{"one"}, event::Info{"two"}, event::Info{"two"}, event::Info{"three"}}},
            {.state = "TypingAhead", .status = "two\nthree", .password_held = true}},
        Row{"a_message_answered_by_a_new_submit_is_not_kept",
            {"Answering",
             {Click{}, Event{kFingerprint}, Event{secret_prompt}, Tick{}, Type{"x"}, Click{}}},
            Drain{{event::AuthenticationFailed{"pam_authenticate: AUTH_ERR"}}},
            {.state = "Idle", .status = kCheckWhatYouTyped, .password_held = false}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Typing ahead while PAM waits (a fingerprint reader).
INSTANTIATE_TEST_SUITE_P(
    TypingAhead, Conversation,
    ::testing::Values(
        Row{"enter_while_typing_ahead_keeps_it_ready_and_sends_nothing",
            kTypedAhead,
            Enter{},
            {.state = "TypingAhead",
             .status = kFingerprint.text,
             .password_held = false,
             .masked = true,
             .entry = "hunter2"}},
        Row{"typed_ahead_password_answers_the_secret_prompt_at_once",
            kTypedAhead,
            Drain{{secret_prompt}},
            {.state = "Answering",
             .status = kFingerprint.text,
             .password_held = false,
             .commands = {"AnswerPrompt hunter2"},
             .focus = "none"}},
        Row{"typed_ahead_password_wins_over_the_one_typed_before",
            {"TypingAhead", {Type{"older"}, Click{}, Event{kFingerprint}, Tick{}, Type{"newer"}}},
            Drain{{secret_prompt}},
            {.state = "Answering",
             .status = kFingerprint.text,
             .password_held = false,
             .commands = {"AnswerPrompt newer"}}},
        Row{"nothing_typed_ahead_leaves_the_password_typed_before",
            {"TypingAhead", {Type{"hunter2"}, Click{}, Event{kFingerprint}, Tick{}}},
            Drain{{secret_prompt}},
            {.state = "Answering",
             .status = kFingerprint.text,
             .password_held = false,
             .commands = {"AnswerPrompt hunter2"}}},
        Row{"nothing_held_shows_the_secret_prompt",
            {"TypingAhead", {Click{}, Event{kFingerprint}, Tick{}}},
            Drain{{secret_prompt}},
            {.state = "AwaitingAnswer",
             .status = kFingerprint.text,
             .password_held = false,
             .prompt = "Password:",
             .masked = true,
             .focus = "answer"}},
        Row{"visible_prompt_is_never_answered_from_the_type_ahead",
            kTypedAhead,
            Drain{{visible_prompt}},
            {.state = "AwaitingAnswer",
             .status = kFingerprint.text,
             .password_held = true,
             .prompt = "Token:",
             .masked = false,
             .focus = "answer"}},
        Row{"type_ahead_held_through_a_visible_prompt_answers_the_secret_one",
            {"Answering",
             {Click{}, Event{kFingerprint}, Tick{}, Type{"hunter2"}, Event{visible_prompt}, Tick{},
              Type{"123456"}, Click{}}},
            Drain{{secret_prompt}},
            {.state = "Answering",
             .status = "",
             .password_held = false,
             .commands = {"AnswerPrompt hunter2"}}},
        Row{"typing_ahead_after_a_visible_answer_is_masked",
            kVisiblePromptAnswered,
            Drain{{kFingerprint}},
            {.state = "TypingAhead",
             .status = kFingerprint.text,
             .password_held = true,
             .prompt = "Password",
             .masked = true,
             .focus = "answer"}},
        // Under PAM's words the outcome is a plain one: the finger may
        // have failed, not the typing.
        Row{"failure_while_typing_ahead_wipes_it_and_keeps_the_message",
            kTypedAhead,
            Drain{{event::AuthenticationFailed{"pam_authenticate: AUTH_ERR"}}},
            {.state = "Idle",
             .status = std::string(kFingerprint.text) + "\nLogin failed.",
             .password_held = false,
             .focus = "answer"}},
        Row{"success_while_typing_ahead_wipes_it",
            kTypedAhead,
            Drain{{event::AuthenticationSucceeded{}}},
            {.state = "Authenticated", .status = "Starting session...", .password_held = false}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// The peek icon's text goes masked again as a login starts, as an answer
// goes to greetd and at every outcome; choosing another user or session is
// neither.
INSTANTIATE_TEST_SUITE_P(
    PeekIcon, Conversation,
    ::testing::Values(
        Row{"starting_a_login_conceals_the_password",
            {"Idle", {Type{"hunter2"}, Reveal{}}},
            Click{},
            {.state = "Starting",
             .status = "Starting authentication...",
             .password_held = true,
             .commands = {"StartLogin alice orlune"},
             .revealed = false}},
        Row{"answering_a_prompt_conceals_the_answer",
            {"AwaitingAnswer", {Click{}, Event{secret_prompt}, Tick{}, Type{"hunter2"}, Reveal{}}},
            Enter{},
            {.state = "Answering",
             .status = "",
             .password_held = false,
             .commands = {"AnswerPrompt hunter2"},
             .revealed = false}},
        Row{"a_failure_conceals_what_was_typed_ahead",
            {"TypingAhead", {Click{}, Event{kFingerprint}, Tick{}, Type{"hunter2"}, Reveal{}}},
            Drain{{event::AuthenticationFailed{"pam_authenticate: AUTH_ERR"}}},
            {.state = "Idle",
             .status = std::string(kFingerprint.text) + "\nLogin failed.",
             .password_held = false,
             .revealed = false}},
        Row{"an_error_that_ends_the_login_conceals",
            {"TypingAhead", {Click{}, Event{kFingerprint}, Tick{}, Type{"hunter2"}, Reveal{}}},
            Drain{{event::Error{.text = "connection refused"}}},
            {.state = "Idle",
             .status = std::string(kFingerprint.text) + "\nThe login service is not available.",
             .password_held = false,
             .revealed = false}},
        Row{"success_conceals",
            {"TypingAhead", {Click{}, Event{kFingerprint}, Tick{}, Type{"hunter2"}, Reveal{}}},
            Drain{{event::AuthenticationSucceeded{}}},
            {.state = "Authenticated",
             .status = "Starting session...",
             .password_held = false,
             .revealed = false}},
        Row{"pam_speaking_keeps_it_revealed",
            {"TypingAhead", {Click{}, Event{kFingerprint}, Tick{}, Type{"hunter2"}, Reveal{}}},
            Drain{{event::Info{"Try again"}}},
            {.state = "TypingAhead",
             .status = std::string(kFingerprint.text) + "\nTry again",
             .password_held = false,
             .entry = "hunter2",
             .revealed = true}},
        Row{"choosing_another_user_keeps_it_revealed",
            {"Idle", {Type{"hunter2"}, Reveal{}}},
            SelectUser{1},
            {.state = "Idle",
             .status = "",
             .password_held = false,
             .entry = "hunter2",
             .revealed = true}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Without the worker no login can succeed: the form says so and stays
// locked.
INSTANTIATE_TEST_SUITE_P(
    WorkerGone, Conversation,
    ::testing::Values(Row{"worker_gone_on_start",
                          {"Idle", {WorkerGone{}, Type{"hunter2"}}},
                          Click{},
                          {.state = "Starting", .status = kUnavailable, .password_held = true}},
                      Row{"worker_gone_on_answer",
                          {"AwaitingAnswer",
                           {Click{}, Event{visible_prompt}, Tick{}, WorkerGone{}, Type{"123456"}}},
                          Click{},
                          {.state = "Answering", .status = kUnavailable, .password_held = false}},
                      Row{"worker_gone_on_automatic_answer",
                          {"Starting",
                           {Type{"hunter2"}, Click{}, Event{secret_prompt}, WorkerGone{}}},
                          Tick{},
                          {.state = "Starting", .status = kUnavailable, .password_held = false}},
                      Row{"worker_gone_ticks_quietly",
                          {"Idle", {WorkerGone{}, Tick{}}},
                          Tick{},
                          {.state = "Idle", .status = "", .password_held = false}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// What takes input in each state.
TEST(LookOfEachState, LetsInOnlyWhatTheStateCanUse) {
  // Pairs a state with its whole look. Members that an initialiser leaves out take FormLook's
  // defaults, so the comparison also covers the controls that a row doesn't mention.
  struct Case {
    login::State state;
    login::FormLook look;
  };
  // The user and session lists stay open only in Disabled and Idle, since a change during a login
  // would no longer match what greetd was told. The entry is open in Idle, AwaitingAnswer and
  // TypingAhead. The last of these leaves the button off, because there is no question yet that a
  // click could answer.
  const Case cases[] = {
      {state::Disabled{}, {.choices_sensitive = true}},
      {state::Idle{},
       {.entry_sensitive = true, .button_sensitive = true, .choices_sensitive = true}},
      {state::Starting{}, {.busy = true}},
      {state::AwaitingAnswer{}, {.entry_sensitive = true, .button_sensitive = true}},
      {state::Answering{}, {.busy = true}},
      // Typed ahead, the entry takes the password; Enter keeps it ready.
      {state::TypingAhead{}, {.entry_sensitive = true}},
      {state::Authenticated{}, {.busy = true}},
  };
  for (const Case& c : cases) {
    // The whole struct is compared at once, and the state's name is added to a failure because the
    // loop gives no other hint of the row.
    EXPECT_EQ(login::look_of(c.state), c.look) << name_of(c.state);
  }
}

// After a resume the keyboard goes where the state puts it, and nothing
// else changes: not the state, not what is typed, not what greetd is sent.
INSTANTIATE_TEST_SUITE_P(Resume, Conversation,
                         ::testing::Values(Row{"idle_form_gets_the_keyboard_back",
                                               {"Idle", {Type{"hun"}}},
                                               Refocus{},
                                               {.state = "Idle",
                                                .status = "",
                                                .password_held = false,
                                                .focus = "answer",
                                                .entry = "hun"}},
                                           Row{"prompt_gets_the_keyboard_back",
                                               kVisiblePromptShown,
                                               Refocus{},
                                               {.state = "AwaitingAnswer",
                                                .status = "",
                                                .password_held = true,
                                                .prompt = "Token:",
                                                .focus = "answer"}},
                                           Row{"login_at_work_keeps_the_keyboard_out",
                                               kStartedWithPassword,
                                               Refocus{},
                                               {.state = "Starting",
                                                .status = "Starting authentication...",
                                                .password_held = true,
                                                .focus = "none"}}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// The screen may go dark only while no login is under way: from the submit
// until the login ends, whatever greetd and PAM are doing.
TEST(LoginUnderWay, FromTheSubmitUntilTheLoginEnds) {
  // Uses the same Given as the state table, so the ways into a state are written down only once.
  struct Case {
    const char* name;
    Given given;
    bool under_way;
  };
  // Typing alone doesn't count as a login, but a submit with an empty entry does. Authenticated
  // still counts, although nothing is left to answer, because the session has yet to start. Both
  // kinds of ending, a failed authentication and an error with its second member true, set it back
  // to false.
  const Case cases[] = {
      {"fresh", kFresh, false},
      {"typed_not_sent", {"Idle", {Type{"hunter2"}}}, false},
      {"starting", kStartedWithPassword, true},
      {"pam_at_work_after_the_password", kPasswordAnsweredAPrompt, true},
      {"prompt_waiting", kVisiblePromptShown, true},
      {"answer_sent", kVisiblePromptAnswered, true},
      {"typing_ahead", kTypedAhead, true},
      {"authenticated",
       {"Authenticated", {Click{}, Drain{{event::AuthenticationSucceeded{}}}}},
       true},
      {"failed", {"Idle", {Click{}, Drain{{event::AuthenticationFailed{}}}}}, false},
      {"ended_by_an_error",
       {"Idle", {Click{}, Drain{{event::Error{"greetd went away", true}}}}},
       false},
  };
  for (const Case& c : cases) {
    // A new screen for each case, since a login begun by one would still be under way in the next.
    Screen screen;
    for (const Step& step : c.given.steps) run_step(screen, step);
    // Stops the whole test, so the cases after a wrong one aren't run; the name in the message
    // tells which it was.
    ASSERT_STREQ(name_of(screen.conversation().state()), c.given.state) << c.name;
    EXPECT_EQ(screen.view().login_under_way, c.under_way) << c.name;
  }
  // Without sessions no login can begin, so the form is Disabled and the screen may go dark.
  Screen nothing_to_log_in_with(ConversationOptions{.sessions = {}});
  EXPECT_STREQ(name_of(nothing_to_log_in_with.conversation().state()), "Disabled");
  EXPECT_FALSE(nothing_to_log_in_with.view().login_under_way);
}

// Drives a LoginConversation directly, because the command texts from Screen name only the user
// and the session id, and this test needs the session's full record and the environment.
TEST(ConversationDetails, ReportsTheSelectedSessionAndSendsItsFullRecord) {
  // Without an installed sink there might be no line to capture. The result is ignored because the
  // sink can be installed only once in a process and an earlier test may have done it.
  log::install(log::Filter::default_filter(), false);
  WaylandSession sway = make_session("sway", "Sway");
  // Two arguments, so that a record cut down to its id or to the program alone would fail the
  // comparison below.
  sway.command = {"/usr/bin/sway", "--unsupported-gpu"};
  ConversationOptions options{.sessions = {make_session("gnome", "GNOME"), sway},
                              .session_environment = {"LANG=de_DE.UTF-8"}};
  auto [sender, receiver] = make_channel<greetd::WorkerCommand>();
  // The worker's sending end stays in events.first until the test ends; only the receiving end is
  // moved into the conversation.
  auto events = make_channel<greetd::WorkerEvent>();
  LoginConversation conversation({.users = options.users,
                                  .sessions = options.sessions,
                                  .session_environment = options.session_environment,
                                  .commands = std::move(sender),
                                  .events = std::move(events.second)});
  // Row 1 is sway, because the list is gnome, then sway. The session is chosen before the user on
  // purpose: with no remembered logins, choosing bob afterwards must leave it alone.
  conversation.select_session(1);
  conversation.select_user(1);
  ::testing::internal::CaptureStdout();
  // The capture surrounds only this call, so the lines found are the ones that the submit wrote.
  FormUpdate update = conversation.submit(Secret("hunter2"));
  // The time of day differs from run to run, so it has to be replaced by "TS" before the lines can
  // be compared.
  const auto lines = testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
  // Exactly one line, with both values in quotes as text from outside, and without a trace of the
  // password.
  EXPECT_EQ(lines,
            std::vector<std::string>{R"(TS  INFO selected session user="bob" session="sway")"});
  // The conversation has no access to the entry, so it asks the window through the update to empty
  // it.
  EXPECT_TRUE(update.clear_entry);
  // Doesn't wait: the command must already be in the channel when submit returns.
  auto command = receiver.try_receive();
  ASSERT_TRUE(command);
  // Throws if another kind of command was sent, which fails the test.
  const auto& start = std::get<greetd::command::StartLogin>(*command);
  EXPECT_EQ(start.username, "bob");
  // Compares the record as a whole, including both arguments of the command.
  EXPECT_EQ(start.session, sway);
  EXPECT_EQ(start.environment, std::vector<std::string>{"LANG=de_DE.UTF-8"});
}

TEST(ConversationDetails, WithoutSessionsNothingIsSent) {
  Screen screen(ConversationOptions{.sessions = {}});
  EXPECT_STREQ(name_of(screen.conversation().state()), "Disabled");
  EXPECT_EQ(screen.view().status, "No Wayland sessions were found.");
  // Pressing Enter in a Disabled form must do nothing, while the lists stay usable.
  screen.enter();
  EXPECT_TRUE(screen.view().look.choices_sensitive);
  // Goes straight to the conversation, past the locked entry, so the refusal is shown to be its
  // own and not merely an effect of the look.
  screen.conversation().submit(Secret("x"));
  EXPECT_TRUE(screen.commands().empty());
}

// There is always someone to log in as: with nobody listed, "Other user…"
// stands in whether [users] allow_other is on or not. Only a missing
// session leaves nothing to log in to.
TEST(ConversationDetails, NobodyToLogInToIsSaid) {
  // The options hold only what a case changes; what it leaves out keeps the default, so the first
  // two cases still have sessions.
  struct Case {
    ConversationOptions options;
    const char* state;
    const char* status;
  };
  // An empty user list alone leaves the form Idle with nothing to report, with or without
  // allow_other_user. As soon as the sessions are missing too, the message about them is shown,
  // whatever the users are.
  const Case cases[] = {
      {{.users = {}}, "Idle", ""},
      {{.users = {}, .allow_other_user = true}, "Idle", ""},
      {{.users = {}, .sessions = {}}, "Disabled", "No Wayland sessions were found."},
      {{.users = {}, .sessions = {}, .allow_other_user = true},
       "Disabled",
       "No Wayland sessions were found."},
  };
  for (const Case& c : cases) {
    Screen screen(c.options);
    EXPECT_STREQ(name_of(screen.conversation().state()), c.state);
    EXPECT_EQ(screen.view().status, c.status);
  }
}

// The session has started: the greeter quits, and events after it are
// still shown.
TEST(ConversationDetails, SessionStartedQuitsOnce) {
  Screen screen;
  screen.type("hunter2");
  screen.click();
  screen.send(event::AuthenticationSucceeded{});
  screen.send(event::SessionStarted{});
  // Queued behind SessionStarted before anything is handled, to see what becomes of an event that
  // arrives after the request to quit.
  screen.send(event::Info{"still shown"});
  std::vector<std::pair<bool, std::string>> updates;
  // Takes the updates one at a time until the queue is empty. A drain would leave only the last
  // view to look at, and the one update that asks to quit would go unnoticed.
  while (auto update = screen.conversation().next_event()) {
    updates.emplace_back(update->quit, update->view.status);
  }
  // Only the middle update asks to quit. If the flag stayed set, the last pair would be true as
  // well and the window would be told to close twice.
  EXPECT_EQ(updates, (std::vector<std::pair<bool, std::string>>{{false, "Starting session..."},
                                                                {true, "Session started."},
                                                                {false, "still shown"}}));
}

TEST(ConversationDetails, QuitTellsTheWorkerAndWipesWhatIsHeld) {
  Screen screen;
  screen.type("hunter2");
  screen.click();
  // Takes the StartLogin off the channel, so that Shutdown is the only command left for the check
  // at the end.
  screen.commands();
  // Makes sure that there is a password to wipe; without it the check after quit() would pass for
  // nothing.
  ASSERT_TRUE(screen.conversation().holds_password());
  // Called in the middle of a login, while the password still waits for a prompt that will no
  // longer be answered.
  screen.conversation().quit();
  EXPECT_FALSE(screen.conversation().holds_password());
  EXPECT_EQ(screen.commands(), std::vector<std::string>{"Shutdown"});
}

// A notice from elsewhere in the window (a menu) takes the status line.
TEST(ConversationDetails, NoticesTakeTheStatusLine) {
  Screen screen;
  FormUpdate update = screen.conversation().notice("The screen reader could not be started.");
  EXPECT_EQ(update.view.status, "The screen reader could not be started.");
  // The keyboard stays where it is, since a notice may appear while someone is typing.
  EXPECT_EQ(update.focus, FocusMove::Stay);
}

}  // namespace
}  // namespace orlune
