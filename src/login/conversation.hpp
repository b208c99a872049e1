#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "greetd/messages.hpp"
#include "login/form_view.hpp"
#include "session.hpp"
#include "state.hpp"
#include "support/secret.hpp"
#include "users.hpp"

// The login exchange as the person at the screen lives it: who is chosen,
// what they typed, what greetd asked and answered, and what the form shows
// meanwhile. No GTK: the window forwards what the person does and renders
// what comes back; the worker is reached through the two channel ends.
namespace orlune::login {

// Where the form stands. Each state carries what only it needs.
namespace state {
// Nothing to log in with (no user, or no session); the lists stay usable.
struct Disabled {};
// Ready for a login.
struct Idle {};
// A login was sent; greetd has asked nothing yet. The password typed
// before "Log In" waits for its secret prompt.
struct Starting {
  std::optional<Secret> password;
  // PAM's message of this attempt; the outcome goes under it.
  std::string message;
};
// greetd's prompt is on screen and waits for the person's answer.
struct AwaitingAnswer {
  greetd::event::Prompt prompt;
  std::optional<Secret> password;
  std::string message;
};
// The answer was sent; greetd has not replied yet. The prompt it answered
// stays on screen, when it was shown.
struct Answering {
  std::optional<greetd::event::Prompt> prompt;
  std::optional<Secret> password;
  std::string message;
};
// PAM has spoken (a fingerprint request, a lock notice) and greetd works on
// with no prompt outstanding: what the person types now answers greetd's
// next secret prompt the moment it comes.
struct TypingAhead {
  Secret typed;
  std::optional<Secret> password;
  std::string message;
};
// greetd accepted the login and the session is starting.
struct Authenticated {};
}  // namespace state

using State = std::variant<state::Disabled, state::Idle, state::Starting, state::AwaitingAnswer,
                           state::Answering, state::TypingAhead, state::Authenticated>;

// What takes input in each state.
FormLook look_of(const State& state);

// Everything a conversation starts from.
struct ConversationSetup {
  std::vector<LocalUser> users;
  std::vector<WaylandSession> sessions;
  // [users] allow_other: "Other user…" follows the listed users, for a login
  // name typed in. Offered without it too when nobody is listed.
  bool allow_other_user = false;
  // Each login name's last session; the last login is preselected.
  RememberedLogins remembered = {};
  // Where a started login is remembered; absent when nothing is.
  std::optional<std::string> state_path = std::nullopt;
  // "NAME=value" entries added to every started session's environment.
  std::vector<std::string> session_environment = {};
  greetd::CommandSender commands;
  greetd::EventReceiver events;
  // The accounts that logged in here but are not local (a directory's),
  // listed after `users`, the most recent first. Until the account lookup
  // answers, each shows its login name.
  std::vector<LocalUser> directory_users = {};
};

class LoginConversation {
 public:
  explicit LoginConversation(ConversationSetup setup);

  // The form as it is, with the focus where a fresh form puts it.
  FormUpdate start();
  // "Log In" or Enter, with what the answer entry holds: starts a login or
  // answers the prompt on screen.
  FormUpdate submit(Secret typed);
  // A change of the answer entry while the view collects typing.
  FormUpdate type_ahead(Secret typed);
  // The person chose a row of a list, or typed under "Other user…".
  FormUpdate select_user(std::size_t row);
  FormUpdate select_session(std::size_t row);
  FormUpdate type_name(std::string name);
  // A short sentence for the status line from elsewhere in the window.
  FormUpdate notice(std::string text);
  // What the account lookup said of the directory's accounts: a listed one
  // shows its name and picture, one that is not listed leaves the list, an
  // unknown one leaves the list and the remembered logins, and one the
  // lookup could not answer stays as it is. No login name changes.
  FormUpdate directory_answered(std::vector<DirectoryAnswer> answers);
  // The person is back (the machine woke from sleep): the keyboard goes
  // where the form's state puts it, the password entry when it takes input.
  FormUpdate refocus();
  // The next event of the worker, handled; none when the channel is empty.
  std::optional<FormUpdate> next_event();
  // `notify` runs, on the worker's thread, whenever events arrive while
  // none were waiting.
  void on_event_arrival(std::function<void()> notify);
  // The window goes: what greetd holds is cancelled, what is held wiped.
  void quit();

  const State& state() const { return state_; }
  // A password waits for greetd's secret prompt.
  bool holds_password() const;
  // Every listed user: the local ones, then the directory's.
  const std::vector<LocalUser>& users() const { return setup_.users; }
  // The login names of the directory's accounts in the list, to look up.
  std::vector<std::string> directory_names() const;
  const std::vector<WaylandSession>& sessions() const { return setup_.sessions; }
  // "Other user…" ends the user list (see login::offers_typed_name).
  bool typed_name_offered() const { return typed_name_offered_; }

 private:
  FormUpdate handle(greetd::event::Ready& ready);
  FormUpdate handle(greetd::event::Prompt& prompt);
  FormUpdate handle(greetd::event::Info& info);
  FormUpdate handle(greetd::event::Error& error);
  FormUpdate handle(greetd::event::AuthenticationFailed& failure);
  FormUpdate handle(greetd::event::AuthenticationSucceeded& success);
  FormUpdate handle(greetd::event::SessionStarted& started);

  FormUpdate start_login(Secret typed);
  FormUpdate answer_prompt(Secret typed);
  FormUpdate answer_unseen(Secret answer);
  FormUpdate show_prompt(greetd::event::Prompt prompt);
  FormUpdate show_message(std::string message);
  FormUpdate end_attempt(const std::string& outcome);
  void enter(State next);
  FocusMove focus_of_state() const;
  void send(greetd::WorkerCommand command);
  std::optional<Secret> take_held_password();
  std::expected<std::string, std::string> login_name() const;
  bool username_selected() const;
  void preselect(const RememberedLogin& remembered);
  void follow_user_choice();
  void remember_started_login() const;
  void take_directory_answer(DirectoryAnswer& answer, std::vector<std::string>& forgotten);
  void forget_logins(const std::vector<std::string>& usernames);
  void reselect_after_list_change(std::optional<std::string> chosen, bool other_user_chosen);
  FormView view() const;
  FormUpdate update();

  ConversationSetup setup_;
  bool typed_name_offered_ = false;
  State state_ = state::Idle{};
  Selection selection_;
  std::string status_;
  // The login of the last "Log In": who, and into which session.
  std::optional<RememberedLogin> started_login_;
  // Rows of `setup_.users` before the directory's.
  std::size_t local_user_count_ = 0;
  // PAM's last message came with no prompt after it: a next message goes
  // under it instead of replacing it ("The account is locked due to 3
  // failed logins." then "(10 minutes left to unlock)").
  bool message_continues_ = false;
  // Effects gathered since the last update was handed out.
  FocusMove focus_ = FocusMove::Stay;
  bool clear_entry_ = false;
  bool conceal_answer_ = false;
  bool quit_ = false;
  std::optional<UserListChange> user_list_change_;
};

}  // namespace orlune::login
