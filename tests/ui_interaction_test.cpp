// The login form against a scripted worker on the other end of the real
// channels, driven through the real handlers and signals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/gtk_harness.hpp"
#include "support/log.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

using testing::LoginWindowUnderTest;
using testing::make_session;
using testing::make_user;
using testing::plain_config;
namespace event = greetd::event;

// The order matters. No step selects alice, yet the rows that start a login without a SelectUser
// step expect "StartLogin alice ...", so index 0 must stay the preselected user. SelectUser{1}
// picks bob.
std::vector<LocalUser> two_users() {
  return {make_user("alice", "Alice"), make_user("bob", "Bob")};
}
// No table step picks a session, yet each StartLogin there expects the id "orlune", the second
// entry and the one built with the extra true. A test that wrongly took the first entry would show
// "sway" instead, so keep orlune out of first place.
std::vector<WaylandSession> two_sessions() {
  return {make_session("sway", "Sway"), make_session("orlune", "Orlune", true)};
}

// Flattens a command to one line, so that a whole list of them can be compared with plain strings
// and a mismatch reads well. For StartLogin only the username and the session's id are kept, as in
// "StartLogin alice orlune". The rest of the session record is compared in
// ReportsTheSelectedSessionAndSendsItsFullRecord.
std::string describe(const greetd::WorkerCommand& command) {
  if (const auto* start = std::get_if<greetd::command::StartLogin>(&command)) {
    return "StartLogin " + start->username + " " + start->session.id;
  }
  // std::get throws std::bad_variant_access if the command holds anything but AnswerPrompt, so
  // another kind of command needs its own branch above this line.
  const auto& answer = std::get<greetd::command::AnswerPrompt>(command);
  // An empty answer and an absent one must stay distinct. An empty entry gives "AnswerPrompt "
  // with its trailing space, which answering_with_an_empty_entry_sends_empty_text relies on, while
  // no answer at all gives "AnswerPrompt (absent)".
  return answer.answer ? "AnswerPrompt " + std::string(answer.answer->view())
                       : std::string("AnswerPrompt (absent)");
}

// What the user or the worker does, one step at a time.
struct Type {
  // Replaces the whole content of the entry, as set_text does; it does not append. Typing
  // "hunter2" and later "123456" never gives "hunter2123456".
  std::string text;
};
struct Click {};  // "Log In"
// Enter in the entry, through GTK's own activation. GTK gives no key to an
// insensitive entry, so then it does nothing.
struct Enter {};
// Queues one event and leaves it unhandled until a Tick or Drain follows. The gap lets a row put
// something in between: worker_gone_on_automatic_answer queues a secret prompt, drops the worker,
// and only then drains, so the automatic answer meets a closed channel.
struct Event {
  greetd::WorkerEvent event;
};
struct Tick {};  // one drain of the worker's events, as the event watch runs it
// The worker sends these, then one drain.
struct Drain {
  // Sent in this order, all before the one drain. Take
  // events_queued_between_ticks_are_handled_in_order, with "hunter2" pending: "first" opens typing
  // ahead, the secret prompt takes "hunter2", "second" opens typing ahead again, the visible
  // prompt finds nothing it may use and waits for the user, and "last" changes only the status.
  // The row therefore ends in AwaitingAnswer with one command sent and the status "last".
  std::vector<greetd::WorkerEvent> events;
};
// After this a submit or an automatic answer cannot be delivered and the status becomes "Internal
// greeter channel is unavailable.", while the form stays in the state it had entered, Starting or
// Answering. Events queued before the worker went can still be drained.
struct WorkerGone {};
struct SelectUser {
  // Position in two_users(), or GTK_INVALID_LIST_POSITION to leave no user selected, as
  // no_selected_user does.
  guint index;
};
using Step = std::variant<Type, Click, Enter, Event, Drain, Tick, WorkerGone, SelectUser>;

// Gives states a readable form for failure messages. The switch has no default, so a compiler that
// checks enum switches can point out a state that lacks a case.
const char* name_of(login::FormState state) {
  switch (state) {
    case login::FormState::Disabled:
      return "Disabled";
    case login::FormState::Idle:
      return "Idle";
    case login::FormState::Starting:
      return "Starting";
    case login::FormState::AwaitingAnswer:
      return "AwaitingAnswer";
    case login::FormState::Answering:
      return "Answering";
    case login::FormState::TypingAhead:
      return "TypingAhead";
    case login::FormState::Authenticated:
      return "Authenticated";
  }
  // Two states without a case would both read "?" and compare equal in the table test, so each new
  // state needs its own name above.
  return "?";
}

// A state the row starts from, and how a fresh window gets there.
struct Given {
  // Asserted once the steps have run and before the row's event. If the form changes so that the
  // steps end elsewhere, the row stops there instead of testing another transition under the old
  // name.
  login::FormState state;
  // Played in order on a new window. The commands they cause are thrown away before the row's
  // event, so they do not belong in Expected.
  std::vector<Step> steps;
};

// What the row's event leaves. Unset optionals are not checked.
struct Expected {
  // State, status, both sensitivities, password_pending, commands and entry_text are compared in
  // every row; the optional fields only where a row sets them.
  login::FormState state;
  // The exact text, where "" means an empty label. A prompt leaves an earlier message standing and
  // the next submit clears it. A failed login puts its outcome on a new line below messages that
  // came since the last submit, so a failure in kTypedAhead reads as the fingerprint text, "\n",
  // then kCheckWhatYouTyped.
  std::string status;
  // Kept apart from button_sensitive because TypingAhead splits them: the entry takes text while
  // the button stays off, since there is no prompt to answer yet.
  bool entry_sensitive;
  bool button_sensitive;
  // Whether the window holds a password it has taken out of the entry. Text still in the entry
  // does not count: kTypedAhead has "hunter2" there and nothing pending. When a secret prompt
  // arrives, text typed ahead wins over the pending password ("newer" over "older"), and the
  // pending one is used if nothing was typed. A visible prompt uses neither: typed-ahead text
  // becomes pending and waits for a later secret prompt.
  bool password_pending;
  // The commands the event sent, in order.
  std::vector<std::string> commands = {};
  // True when the entry hides its text. Worth setting where a visible prompt came before, since
  // the form has to go back to masking afterwards.
  std::optional<bool> entry_masked = std::nullopt;
  // The colon tells two sources apart: "Password" is the form's own label, "Password:" is the text
  // of secret_prompt. A row that expects "Password" after a secret prompt thus shows that the
  // prompt was answered without being displayed.
  std::optional<std::string> prompt = std::nullopt;  // label and placeholder
  std::optional<bool> entry_focused = std::nullopt;
  // Compared even when a row leaves it out, so the default demands an empty entry. Rows in which
  // typed text must survive have to say so, as no_selected_user does with "hunter2".
  std::string entry_text = "";
  // Both drop-downs: usable only while no login runs.
  std::optional<bool> dropdowns_sensitive = std::nullopt;
};

// (state, event) -> (state, widgets, commands sent).
struct Row {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, or googletest rejects it.
  const char* name;
  Given given;
  Step event;
  Expected expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in Row's namespace. Without
// it a failing row would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Plays one step on the window. The handlers run inside the call, so the effects of a Click,
// Enter, Drain or Tick are there on return. An ASSERT in the visitor returns from the lambda
// alone: the failure is recorded, and the caller goes on with its next step.
void run_step(LoginWindowUnderTest& ui, const Step& step) {
  ui::LoginForm& form = ui.form();
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        // The branches must be if constexpr, since the visitor is instantiated for each type of
        // step and members such as text or index exist only in some of them. The chain has no
        // final else, so a new kind of step needs a branch here to have any effect.
        if constexpr (std::is_same_v<S, Type>) {
          form.password_entry().set_text(s.text);
        } else if constexpr (std::is_same_v<S, Click>) {
          // Emitting "clicked" by hand runs the handlers whatever the button's sensitivity, so a
          // click that no user could make has to be caught here.
          ASSERT_TRUE(form.login_button().get_sensitive()) << "clicking an insensitive button";
          g_signal_emit_by_name(form.login_button().gobj(), "clicked");
        } else if constexpr (std::is_same_v<S, Enter>) {
          // The emission below would reach the handlers of an insensitive entry too, so the early
          // return stands in for GTK's refusal. The rows with a second Enter depend on it: the
          // first one turns the entry off, and the second must send nothing. is_sensitive() also
          // takes the entry's parents into account, which get_sensitive() does not.
          if (!form.password_entry().is_sensitive()) return;
          // A GtkEntry wraps an inner text widget that receives the keys. Activating that widget
          // takes the path of a real Enter, through the entry and whatever listens to it, and
          // enter_starts_exactly_one_login then checks that a single StartLogin comes out of it.
          GtkEditable* text = gtk_editable_get_delegate(GTK_EDITABLE(form.password_entry().gobj()));
          g_signal_emit_by_name(text, "activate");
        } else if constexpr (std::is_same_v<S, Event>) {
          ui.send_event(s.event);
        } else if constexpr (std::is_same_v<S, Drain>) {
          // Everything is queued before the drain starts, so the events are handled in one pass
          // and not in one pass each.
          for (const auto& event : s.events) ui.send_event(event);
          EXPECT_TRUE(ui.window().drain_worker_events());
        } else if constexpr (std::is_same_v<S, Tick>) {
          // True is expected after WorkerGone as well: worker_gone_ticks_quietly drains twice on a
          // closed channel and wants no status and no change of state.
          EXPECT_TRUE(ui.window().drain_worker_events());
        } else if constexpr (std::is_same_v<S, WorkerGone>) {
          ui.drop_worker();
        } else if constexpr (std::is_same_v<S, SelectUser>) {
          form.user_dropdown().set_selected(s.index);
        }
      },
      step);
}

// Compares with the entry and with its inside, because GTK gives the focus to the text widget
// within a GtkEntry and not to the entry itself. A test for the entry alone would say no while the
// user is typing in it.
bool entry_has_focus(LoginWindowUnderTest& ui) {
  Gtk::Widget* focus = ui.window().get_focus();
  Gtk::Entry& entry = ui.form().password_entry();
  // get_focus() returns null when nothing in the window has the focus, which is the state after
  // unset_focus(), so null must be ruled out before is_ancestor() is called.
  return focus != nullptr && (focus == &entry || focus->is_ancestor(entry));
}

class LoginInteraction : public ::testing::TestWithParam<Row> {};

// Runs one row: build and show a window, bring it to the given state, forget what that sent, apply
// the event, then compare. The window is local, so no row sees what another left behind.
TEST_P(LoginInteraction, FollowsTheStateTable) {
  const Row& row = GetParam();
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  ui.window().present();
  // Mapping can complete after present() returns, so the loop has to run until it has. A window
  // that never appears ends the row here and not in misleading focus failures later.
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  // Nothing else may hold the focus where a test expects the entry to get it.
  ui.window().unset_focus();

  for (const Step& step : row.given.steps) run_step(ui, step);
  // One side is turned into a std::string because EXPECT_EQ and ASSERT_EQ compare two const char*
  // by address and not by content.
  ASSERT_EQ(name_of(ui.window().form_state()), std::string(name_of(row.given.state)));
  // Drops the commands of the given steps, so that the row lists only what its event sends.
  // answering_a_prompt expects "AnswerPrompt 123456" alone, although its steps have already sent a
  // StartLogin.
  ui.take_commands();

  run_step(ui, row.event);
  std::vector<std::string> commands;
  for (const auto& command : ui.take_commands()) commands.push_back(describe(command));

  const Expected& e = row.expected;
  ui::LoginForm& form = ui.form();
  // From here on EXPECT is used and not ASSERT, so one run shows every widget that differs from
  // the row.
  EXPECT_EQ(name_of(ui.window().form_state()), std::string(name_of(e.state)));
  EXPECT_EQ(form.status().get_text().raw(), e.status);
  EXPECT_EQ(form.password_entry().get_sensitive(), e.entry_sensitive);
  EXPECT_EQ(form.login_button().get_sensitive(), e.button_sensitive);
  EXPECT_EQ(ui.window().password_pending(), e.password_pending);
  EXPECT_EQ(commands, e.commands);
  // Tests whether the row set a value, not whether that value is true; the value itself is read
  // with * below. An expectation of false is therefore still checked.
  if (e.entry_masked) {
    // get_visibility() is true when the text is readable, the opposite of masked, hence the
    // negation.
    EXPECT_EQ(!form.password_entry().get_visibility(), *e.entry_masked);
  }
  // The label and the placeholder must carry the same text, so one expected string serves both.
  if (e.prompt) {
    EXPECT_EQ(form.prompt_label().get_text().raw(), *e.prompt);
    EXPECT_EQ(form.password_entry().get_placeholder_text().raw(), *e.prompt);
  }
  if (e.entry_focused) {
    EXPECT_EQ(entry_has_focus(ui), *e.entry_focused);
  }
  EXPECT_EQ(form.password_entry().get_text().raw(), e.entry_text);
  // One flag covers the user list in the form and the session list in the bottom bar, which must
  // be locked and released together: a change of either during a login would no longer match the
  // StartLogin already sent.
  if (e.dropdowns_sensitive) {
    EXPECT_EQ(form.user_dropdown().get_sensitive(), *e.dropdowns_sensitive);
    EXPECT_EQ(ui.bottom_bar().session_dropdown().get_sensitive(), *e.dropdowns_sensitive);
  }
}

using enum login::FormState;
// The flag marks a secret answer, true here and false for the token. Keep both prompts above the
// Given constants that copy them: objects at namespace scope in one source file are initialised in
// the order of their definitions, and a copy made too early would read an unconstructed prompt.
const event::Prompt secret_prompt{"Password:", true};
const event::Prompt visible_prompt{"Token:", false};

// The usual ways into a state.
const Given kFresh{Idle, {}};
// The click has taken "hunter2" out of the entry and sent StartLogin. The password stays pending
// until a secret prompt asks for it.
const Given kStartedWithPassword{Starting, {Type{"hunter2"}, Click{}}};
// Nothing is pending here, so a secret prompt has to be shown to the user and cannot be answered
// by the window.
const Given kStartedWithoutPassword{Starting, {Click{}}};
// The window has answered the prompt with "hunter2" by itself, which leaves the state at Starting
// and uses the password up. A second secret prompt from here goes to the user, so a rejected
// password is not sent again.
const Given kPasswordAnsweredAPrompt{Starting,
                                     {Type{"hunter2"}, Click{}, Event{secret_prompt}, Tick{}}};
// The visible prompt is left to the user and "hunter2" stays pending behind it, so a password is
// never sent, or displayed, as the answer to a question asked in clear.
const Given kVisiblePromptShown{AwaitingAnswer,
                                {Type{"hunter2"}, Click{}, Event{visible_prompt}, Tick{}}};
// Two texts are in play: "123456" went out as the token, while "hunter2" is still pending for a
// secret prompt that may follow.
const Given kVisiblePromptAnswered{
    Answering, {Type{"hunter2"}, Click{}, Event{visible_prompt}, Tick{}, Type{"123456"}, Click{}}};
// Also the expected status of the rows that start from it, through its text member, so its wording
// can change in this one place.
const event::Info kFingerprint{"Place your finger on the fingerprint reader"};
// The login started with an empty entry, so "hunter2" exists only as text in the entry and nothing
// is pending. Rows that need a pending password as well spell out their own steps, such as the one
// with "older" and "newer".
const Given kTypedAhead{TypingAhead, {Click{}, Event{kFingerprint}, Tick{}, Type{"hunter2"}}};

// Sent by the scripted worker as an error that does not end the login, and expected back word for
// word in the status.
const char* const kChangeRequest =
    "You are required to change your password immediately (administrator enforced).";
// The form's own text, expected when the failure is "pam_acct_mgmt: NEW_AUTHTOK_REQD". It appears
// under kChangeRequest with a line break between them, so the user reads the demand first and then
// what to do about it.
const char* const kPasswordExpired =
    "Your password has expired and cannot be changed on this screen. Change it on a text console "
    "(press Ctrl+Alt+F3) or ask your administrator.";
// Expected for the failure "pam_authenticate: AUTH_ERR". The technical description itself must not
// show up in the status.
const char* const kCheckWhatYouTyped = "Login failed. Check what you typed and try again.";
// Expected when the failure comes with an empty description, where the form cannot tell what went
// wrong.
const char* const kLoginFailed = "Login failed. If this keeps happening, ask your administrator.";

// Automatic answers do not all end in the same state. From Starting the form stays in Starting,
// and from Answering in Answering, but from TypingAhead it moves to Answering. That is why a
// secret prompt alone leaves Starting, while a PAM message and then the same prompt in one drain
// leave Answering: the message had opened typing ahead first. Errors divide in a similar way: one
// with ends_login = false keeps the login and the password, and the others return to Idle and drop
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, LoginInteraction,
    ::testing::Values(
        Row{.name = "start_login_keeps_the_password",
            .given = {Idle, {Type{"hunter2"}}},
            .event = Click{},
            .expected = {.state = Starting,
                         .status = "Starting authentication...",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = true,
                         .commands = {"StartLogin alice orlune"}}},
        Row{.name = "enter_starts_exactly_one_login",
            .given = {Idle, {SelectUser{1}, Type{"hunter2"}}},
            .event = Enter{},
            .expected = {.state = Starting,
                         .status = "Starting authentication...",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = true,
                         .commands = {"StartLogin bob orlune"}}},
        Row{.name = "pending_password_answers_the_secret_prompt_unseen",
            .given = kStartedWithPassword,
            .event = Drain{{secret_prompt}},
            .expected = {.state = Starting,
                         .status = "Starting authentication...",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = false,
                         .commands = {"AnswerPrompt hunter2"},
                         .entry_masked = true,
                         .prompt = "Password"}},
        Row{.name = "empty_password_leaves_the_secret_prompt_to_the_user",
            .given = kStartedWithoutPassword,
            .event = Drain{{secret_prompt}},
            .expected = {.state = AwaitingAnswer,
                         .status = "",
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false,
                         .entry_masked = true,
                         .prompt = "Password:",
                         .entry_focused = true}},
        Row{.name = "visible_prompt_is_shown_in_clear",
            .given = kStartedWithPassword,
            .event = Drain{{visible_prompt}},
            .expected = {.state = AwaitingAnswer,
                         .status = "",
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = true,
                         .entry_masked = false,
                         .prompt = "Token:",
                         .entry_focused = true}},
        Row{.name = "answering_a_prompt",
            .given = {AwaitingAnswer,
                      {Type{"hunter2"}, Click{}, Event{visible_prompt}, Tick{}, Type{"123456"}}},
            .event = Click{},
            .expected = {.state = Answering,
                         .status = "",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = true,
                         .commands = {"AnswerPrompt 123456"},
                         .entry_masked = false,
                         .prompt = "Token:"}},
        Row{.name = "answering_with_an_empty_entry_sends_empty_text",
            .given = {AwaitingAnswer, {Click{}, Event{visible_prompt}, Tick{}}},
            .event = Click{},
            .expected = {.state = Answering,
                         .status = "",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = false,
                         .commands = {"AnswerPrompt "}}},
        Row{.name = "secret_prompt_after_a_visible_one_uses_the_pending_password",
            .given = kVisiblePromptAnswered,
            .event = Drain{{secret_prompt}},
            .expected = {.state = Answering,
                         .status = "",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = false,
                         .commands = {"AnswerPrompt hunter2"}}},
        Row{.name = "second_secret_prompt_is_shown_masked",
            .given = kPasswordAnsweredAPrompt,
            .event = Drain{{event::Prompt{"Password again:", true}}},
            .expected = {.state = AwaitingAnswer,
                         .status = "",
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false,
                         .entry_masked = true,
                         .prompt = "Password again:",
                         .entry_focused = true}},
        Row{.name = "info_lets_a_password_be_typed_ahead",
            .given = kStartedWithPassword,
            .event = Drain{{event::Info{"Touch your key"}}},
            .expected = {.state = TypingAhead,
                         .status = "Touch your key",
                         .entry_sensitive = true,
                         .button_sensitive = false,
                         .password_pending = true,
                         .entry_masked = true,
                         .prompt = "Password",
                         .entry_focused = true,
                         .dropdowns_sensitive = false}},
        Row{.name = "info_while_a_prompt_waits_changes_only_the_status",
            .given = kVisiblePromptShown,
            .event = Drain{{event::Info{"Touch your key"}}},
            .expected = {.state = AwaitingAnswer,
                         .status = "Touch your key",
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = true,
                         .entry_masked = false,
                         .prompt = "Token:"}},
        Row{.name = "ready_changes_nothing",
            .given = kFresh,
            .event = Drain{{event::Ready{}}},
            .expected = {.state = Idle,
                         .status = "",
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false}},
        Row{.name = "error_returns_to_idle_and_drops_the_password",
            .given = kStartedWithPassword,
            .event = Drain{{event::Error{"greetd IPC failed: EOF"}}},
            .expected = {.state = Idle,
                         .status = "The login service is not available.",
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false}},
        Row{.name = "error_during_a_prompt_restores_the_password_form",
            .given = kVisiblePromptShown,
            .event = Drain{{event::Error{.text = "a session is already being configured",
                                         .cause = event::Error::Cause::Greetd}}},
            .expected = {.state = Idle,
                         .status = "The login service is busy. Try again in a moment.",
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false,
                         .entry_masked = true,
                         .prompt = "Password",
                         .entry_focused = true,
                         .entry_text = "",
                         .dropdowns_sensitive = true}},
        Row{.name = "authentication_failed_without_description",
            .given = kStartedWithPassword,
            .event = Drain{{event::AuthenticationFailed{""}}},
            .expected = {.state = Idle,
                         .status = kLoginFailed,
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false,
                         .entry_masked = true,
                         .prompt = "Password",
                         .entry_focused = true}},
        Row{.name = "authentication_failed_reads_as_a_sentence",
            .given = kPasswordAnsweredAPrompt,
            .event = Drain{{event::AuthenticationFailed{"pam_authenticate: AUTH_ERR"}}},
            .expected = {.state = Idle,
                         .status = kCheckWhatYouTyped,
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false,
                         .entry_focused = true}},
        Row{.name = "authentication_succeeded_disables_the_form",
            .given = kPasswordAnsweredAPrompt,
            .event = Drain{{event::AuthenticationSucceeded{}}},
            .expected = {.state = Authenticated,
                         .status = "Starting session...",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = false}},
        Row{.name = "events_queued_between_ticks_are_handled_in_order",
            .given = kStartedWithPassword,
            .event = Drain{{event::Info{"first"}, secret_prompt, event::Info{"second"},
                            visible_prompt, event::Info{"last"}}},
            .expected = {.state = AwaitingAnswer,
                         .status = "last",
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false,
                         .commands = {"AnswerPrompt hunter2"},
                         .entry_masked = false,
                         .prompt = "Token:"}},
        Row{.name = "no_selected_user",
            .given = {Idle, {SelectUser{GTK_INVALID_LIST_POSITION}, Type{"hunter2"}}},
            .event = Click{},
            .expected = {.state = Idle,
                         .status = "No login user is available.",
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false,
                         .entry_masked = true,
                         .prompt = "Password",
                         .entry_text = "hunter2"}},
        Row{.name = "second_enter_while_answering_sends_nothing",
            .given = {Answering,
                      {Type{"hunter2"}, Click{}, Event{visible_prompt}, Tick{}, Type{"123456"},
                       Enter{}}},
            .event = Enter{},
            .expected = {.state = Answering,
                         .status = "",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = true,
                         .entry_focused = false,
                         .entry_text = "",
                         .dropdowns_sensitive = false}},
        Row{.name = "second_enter_at_login_start_sends_nothing",
            .given = {Starting, {Type{"hunter2"}, Enter{}}},
            .event = Enter{},
            .expected = {.state = Starting,
                         .status = "Starting authentication...",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = true,
                         .entry_focused = false,
                         .entry_text = "",
                         .dropdowns_sensitive = false}},
        Row{.name = "drop_downs_stay_locked_while_a_prompt_waits",
            .given = kStartedWithoutPassword,
            .event = Drain{{secret_prompt}},
            .expected = {.state = AwaitingAnswer,
                         .status = "",
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false,
                         .entry_masked = true,
                         .prompt = "Password:",
                         .entry_focused = true,
                         .entry_text = "",
                         .dropdowns_sensitive = false}},
        Row{.name = "drop_downs_stay_locked_while_the_session_starts",
            .given = kPasswordAnsweredAPrompt,
            .event = Drain{{event::AuthenticationSucceeded{}}},
            .expected = {.state = Authenticated,
                         .status = "Starting session...",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = false,
                         .entry_focused = false,
                         .entry_text = "",
                         .dropdowns_sensitive = false}},
        Row{.name = "pam_error_message_keeps_the_login_and_the_password",
            .given = kStartedWithPassword,
            .event = Drain{{event::Error{.text = "Account locked for 10 minutes",
                                         .ends_login = false}}},
            .expected = {.state = TypingAhead,
                         .status = "Account locked for 10 minutes",
                         .entry_sensitive = true,
                         .button_sensitive = false,
                         .password_pending = true,
                         .entry_text = "",
                         .dropdowns_sensitive = false}},
        Row{.name = "pam_error_message_then_secret_prompt_in_one_tick",
            .given = kStartedWithPassword,
            .event = Drain{{event::Error{.text = "Password expires in 3 days", .ends_login = false},
                            secret_prompt}},
            .expected = {.state = Answering,
                         .status = "Password expires in 3 days",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = false,
                         .commands = {"AnswerPrompt hunter2"}}},
        Row{.name = "info_then_prompt_in_one_tick_keeps_the_info",
            .given = kStartedWithoutPassword,
            .event = Drain{{event::Info{"Place your finger on the reader"}, secret_prompt}},
            .expected = {.state = AwaitingAnswer,
                         .status = "Place your finger on the reader",
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false,
                         .entry_masked = true,
                         .prompt = "Password:",
                         .entry_focused = true}},
        Row{.name = "next_submit_clears_the_message",
            .given = {AwaitingAnswer,
                      {Click{}, Event{event::Info{"Place your finger on the reader"}},
                       Event{secret_prompt}, Tick{}, Type{"hunter2"}}},
            .event = Enter{},
            .expected = {.state = Answering,
                         .status = "",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = false,
                         .commands = {"AnswerPrompt hunter2"}}},
        Row{.name = "failed_visible_prompt_leaves_a_masked_password_form",
            .given = {Answering, {Click{}, Event{visible_prompt}, Tick{}, Type{"123456"}, Click{}}},
            .event = Drain{{event::AuthenticationFailed{"pam_authenticate: AUTH_ERR"}}},
            .expected = {.state = Idle,
                         .status = kCheckWhatYouTyped,
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false,
                         .entry_masked = true,
                         .prompt = "Password",
                         .entry_focused = true,
                         .entry_text = "",
                         .dropdowns_sensitive = true}},
        // PAM's messages of the attempt stay above its outcome.
        Row{.name = "expired_password_shows_pams_request_above_what_to_do",
            .given = kPasswordAnsweredAPrompt,
            .event = Drain{{event::Error{.text = kChangeRequest, .ends_login = false},
                            event::AuthenticationFailed{"pam_acct_mgmt: NEW_AUTHTOK_REQD"}}},
            .expected = {.state = Idle,
                         .status = std::string(kChangeRequest) + "\n" + kPasswordExpired,
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false,
                         .entry_masked = true,
                         .prompt = "Password",
                         .entry_focused = true,
                         .dropdowns_sensitive = true}},
        Row{.name = "a_message_answered_by_a_new_submit_is_not_kept",
            .given = {Answering,
                      {Click{}, Event{kFingerprint}, Event{secret_prompt}, Tick{}, Type{"x"},
                       Click{}}},
            .event = Drain{{event::AuthenticationFailed{"pam_authenticate: AUTH_ERR"}}},
            .expected = {.state = Idle,
                         .status = kCheckWhatYouTyped,
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false}},
        // Typing ahead while PAM waits (a fingerprint reader).
        Row{.name = "enter_while_typing_ahead_keeps_it_ready_and_sends_nothing",
            .given = kTypedAhead,
            .event = Enter{},
            .expected = {.state = TypingAhead,
                         .status = kFingerprint.text,
                         .entry_sensitive = true,
                         .button_sensitive = false,
                         .password_pending = false,
                         .entry_masked = true,
                         .entry_text = "hunter2",
                         .dropdowns_sensitive = false}},
        Row{.name = "typed_ahead_password_answers_the_secret_prompt_at_once",
            .given = kTypedAhead,
            .event = Drain{{secret_prompt}},
            .expected = {.state = Answering,
                         .status = kFingerprint.text,
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = false,
                         .commands = {"AnswerPrompt hunter2"},
                         .entry_text = "",
                         .dropdowns_sensitive = false}},
        Row{.name = "typed_ahead_password_wins_over_the_one_typed_before",
            .given = {TypingAhead,
                      {Type{"older"}, Click{}, Event{kFingerprint}, Tick{}, Type{"newer"}}},
            .event = Drain{{secret_prompt}},
            .expected = {.state = Answering,
                         .status = kFingerprint.text,
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = false,
                         .commands = {"AnswerPrompt newer"}}},
        Row{.name = "nothing_typed_ahead_leaves_the_password_typed_before",
            .given = {TypingAhead, {Type{"hunter2"}, Click{}, Event{kFingerprint}, Tick{}}},
            .event = Drain{{secret_prompt}},
            .expected = {.state = Answering,
                         .status = kFingerprint.text,
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = false,
                         .commands = {"AnswerPrompt hunter2"}}},
        Row{.name = "nothing_held_shows_the_secret_prompt",
            .given = {TypingAhead, {Click{}, Event{kFingerprint}, Tick{}}},
            .event = Drain{{secret_prompt}},
            .expected = {.state = AwaitingAnswer,
                         .status = kFingerprint.text,
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false,
                         .entry_masked = true,
                         .prompt = "Password:",
                         .entry_focused = true}},
        Row{.name = "visible_prompt_is_never_answered_from_the_type_ahead",
            .given = kTypedAhead,
            .event = Drain{{visible_prompt}},
            .expected = {.state = AwaitingAnswer,
                         .status = kFingerprint.text,
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = true,
                         .entry_masked = false,
                         .prompt = "Token:",
                         .entry_focused = true,
                         .entry_text = ""}},
        Row{.name = "type_ahead_held_through_a_visible_prompt_answers_the_secret_one",
            .given = {Answering,
                      {Click{}, Event{kFingerprint}, Tick{}, Type{"hunter2"}, Event{visible_prompt},
                       Tick{}, Type{"123456"}, Click{}}},
            .event = Drain{{secret_prompt}},
            .expected = {.state = Answering,
                         .status = "",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = false,
                         .commands = {"AnswerPrompt hunter2"}}},
        Row{.name = "typing_ahead_after_a_visible_answer_is_masked",
            .given = kVisiblePromptAnswered,
            .event = Drain{{kFingerprint}},
            .expected = {.state = TypingAhead,
                         .status = kFingerprint.text,
                         .entry_sensitive = true,
                         .button_sensitive = false,
                         .password_pending = true,
                         .entry_masked = true,
                         .prompt = "Password",
                         .entry_focused = true}},
        Row{.name = "failure_while_typing_ahead_wipes_it_and_keeps_the_message",
            .given = kTypedAhead,
            .event = Drain{{event::AuthenticationFailed{"pam_authenticate: AUTH_ERR"}}},
            .expected = {.state = Idle,
                         .status = std::string(kFingerprint.text) + "\n" + kCheckWhatYouTyped,
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false,
                         .entry_focused = true,
                         .entry_text = "",
                         .dropdowns_sensitive = true}},
        Row{.name = "success_while_typing_ahead_wipes_it",
            .given = kTypedAhead,
            .event = Drain{{event::AuthenticationSucceeded{}}},
            .expected = {.state = Authenticated,
                         .status = "Starting session...",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = false,
                         .entry_text = "",
                         .dropdowns_sensitive = false}},
        Row{.name = "worker_gone_on_start",
            .given = {Idle, {WorkerGone{}, Type{"hunter2"}}},
            .event = Click{},
            .expected = {.state = Starting,
                         .status = "Internal greeter channel is unavailable.",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = true}},
        Row{.name = "worker_gone_on_answer",
            .given = {AwaitingAnswer,
                      {Click{}, Event{visible_prompt}, Tick{}, WorkerGone{}, Type{"123456"}}},
            .event = Click{},
            .expected = {.state = Answering,
                         .status = "Internal greeter channel is unavailable.",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = false}},
        Row{.name = "worker_gone_on_automatic_answer",
            .given = {Starting, {Type{"hunter2"}, Click{}, Event{secret_prompt}, WorkerGone{}}},
            .event = Tick{},
            .expected = {.state = Starting,
                         .status = "Internal greeter channel is unavailable.",
                         .entry_sensitive = false,
                         .button_sensitive = false,
                         .password_pending = false}},
        Row{.name = "worker_gone_ticks_quietly",
            .given = {Idle, {WorkerGone{}, Tick{}}},
            .event = Tick{},
            .expected = {.state = Idle,
                         .status = "",
                         .entry_sensitive = true,
                         .button_sensitive = true,
                         .password_pending = false}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Follows one login from the selection to the answered prompt and checks what the table leaves
// out: the log line and every field of the session that is sent.
TEST(LoginInteractionDetails, ReportsTheSelectedSessionAndSendsItsFullRecord) {
  log::install(log::Filter::default_filter(), false);
  WaylandSession sway = make_session("sway", "Sway");
  // A command with an argument of its own makes the comparison of whole records below mean more
  // than a match of ids.
  sway.command = {"/usr/bin/sway", "--unsupported-gpu"};
  LoginWindowUnderTest ui(plain_config(), two_users(), {make_session("gnome", "GNOME"), sway});
  // The second entry is chosen in both lists, so a window that ignored the selection and took the
  // first would report alice and gnome and fail.
  ui.bottom_bar().session_dropdown().set_selected(1);
  ui.form().user_dropdown().set_selected(1);
  ui.form().password_entry().set_text("hunter2");
  ::testing::internal::CaptureStdout();
  // The capture begins just before the click, so log lines from building the window do not count.
  // Whatever the click logs ends up in the captured text.
  g_signal_emit_by_name(ui.form().login_button().gobj(), "clicked");
  const auto lines = testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
  // Comparing the whole list demands exactly one line, with the user and the session in it. An
  // extra line, or one that contained the password, would fail.
  EXPECT_EQ(lines, std::vector<std::string>{"TS  INFO selected session user=bob session=sway"});
  auto commands = ui.take_commands();
  // An ASSERT, because commands[0] is read next and would be out of bounds in an empty list.
  ASSERT_EQ(commands.size(), 1u);
  // Refers into commands, so it must not be used after commands is assigned again further down.
  const auto& start = std::get<greetd::command::StartLogin>(commands[0]);
  EXPECT_EQ(start.username, "bob");
  EXPECT_EQ(start.session, sway);
  // The password waits, out of the entry, and answers greetd's prompt.
  EXPECT_EQ(ui.form().password_entry().get_text(), "");
  ui.send_event(event::Prompt{"Password:", true});
  // Drained by hand, so the answer is there at once and the test need not wait for the event
  // watch.
  ui.window().drain_worker_events();
  commands = ui.take_commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(describe(commands[0]), "AnswerPrompt hunter2");
}

// A person types their password first: the entry has the focus as soon as
// the window shows, and no undo history keeps what it held.
TEST(LoginInteractionDetails, TheEntryHasTheFocusFromTheStartAndNoUndoHistory) {
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  // Unlike the table test, nothing calls unset_focus() first, because the focus the window gives
  // by itself is what is checked here.
  EXPECT_TRUE(entry_has_focus(ui));
  EXPECT_FALSE(ui.form().password_entry().get_enable_undo());
}

// With no session to start, the form is Disabled from the beginning, even though there are users
// to choose from.
TEST(LoginInteractionDetails, MissingSessionIsReportedWithoutSending) {
  LoginWindowUnderTest ui(plain_config(), two_users(), {});
  EXPECT_EQ(ui.window().form_state(), login::FormState::Disabled);
  // Called directly and not through the button, so what is checked is that submit_login() itself
  // refuses, explains why and sends nothing.
  ui.window().submit_login();
  EXPECT_EQ(ui.form().status().get_text(), "No Wayland session is available.");
  EXPECT_TRUE(ui.take_commands().empty());
}

// Nothing here calls drain_worker_events(), so only the window's own watch, run by the main loop,
// can deliver the events. Waiting for "two" shows that both were handled in order. The window is
// not even presented, so the watch must not depend on that.
TEST(LoginInteractionDetails, TheEventWatchDrainsTheChannelOnItsOwn) {
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  ui.send_event(event::Info{"one"});
  ui.send_event(event::Info{"two"});
  EXPECT_TRUE(testing::run_until([&] { return ui.form().status().get_text() == "two"; }));
}

// With no application to quit, SessionStarted has to close the window itself.
TEST(LoginInteractionDetails, SessionStartedWithoutApplicationClosesTheWindow) {
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  // Must come before the event is drained, or the handler would still find an application.
  ui.window().unset_application();
  ui.send_event(event::SessionStarted{});
  ui.window().drain_worker_events();
  // Read straight after the drain, while the window still exists. Once the loop below has seen it
  // go, the form may no longer be used.
  EXPECT_EQ(ui.form().status().get_text(), "Session started.");
  EXPECT_TRUE(testing::run_until([&] { return ui.window_gone(); }));
}

// SessionStarted quits a running application, and what follows it in the
// same drain is still handled.
TEST(LoginInteractionDetails, SessionStartedQuitsTheRunningApplication) {
  struct Case {
    // All of these are queued before the window exists, so its first drain finds them together.
    std::vector<greetd::WorkerEvent> events;
    // The status once the application has stopped. It shows how far the drain got.
    std::string final_status;
  };
  // The first case is the usual order of events. In the second, Info comes after SessionStarted,
  // so the final status is "still handled" only if the drain goes on after asking the application
  // to quit; had it stopped there, "Session started." would remain.
  const std::vector<Case> cases = {
      {{event::AuthenticationSucceeded{}, event::SessionStarted{}}, "Session started."},
      {{event::SessionStarted{}, event::Info{"still handled"}}, "still handled"},
  };
  // Done before the first application is created, since a Gtk::Application may contact the session
  // bus when it registers.
  testing::isolate_from_session_bus();
  for (const Case& c : cases) {
    // NON_UNIQUE makes each application handle its own activation instead of passing it on to
    // another running instance, so the activate handler below runs in this process.
    auto application = Gtk::Application::create({}, Gio::Application::Flags::NON_UNIQUE);
    // Each case needs new channels, because the window's ends are moved into it. The other two
    // ends stay in this scope until the case is over, so the window does not find its channels
    // closed while it runs.
    auto [command_sender, command_receiver] = make_channel<greetd::WorkerCommand>();
    auto [event_sender, event_receiver] = make_channel<greetd::WorkerEvent>();
    // Sent before run(), so the channel holds them until the window exists and drains it.
    for (const auto& e : c.events) ASSERT_TRUE(event_sender.send(e));
    // Set by the activate handler and read after run(). It stays null if activation never
    // happened.
    ui::LoginWindow* window = nullptr;
    bool timed_out = false;
    // Captures by reference, which works because run() returns before these locals go out of
    // scope. The handler moves the channel ends away, so it can build a window only once.
    application->signal_activate().connect([&] {
      window = ui::build_login_window(*application, ui::LoginSetup{
                                                        .config = plain_config(),
                                                        .users = two_users(),
                                                        .sessions = two_sessions(),
                                                        .command_sender = std::move(command_sender),
                                                        .event_receiver = std::move(event_receiver),
                                                    });
      window->present();
      // A guard against a window that never quits.
      Glib::signal_timeout().connect_once(
          [&] {
            // Set before the forced quit, because run() returns in the same way whether
            // SessionStarted or this guard stopped it, and the flag is what tells the two apart.
            timed_out = true;
            application->quit();
          },
          30000);
    });
    // Blocks until something quits the application. Activation, the drain and the quit all take
    // place inside this call.
    application->run();
    // An ASSERT, because the window is dereferenced below.
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(timed_out);
    // The window is still there after run() returns, so its last status can be read.
    EXPECT_EQ(window->form().status().get_text().raw(), c.final_status);
    // Destroyed by hand at the end of the case, so it does not linger when the next one builds its
    // own application and window.
    window->destroy();
  }
}

}  // namespace
}  // namespace orlune
