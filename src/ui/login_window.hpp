#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "greetd/messages.hpp"
#include "login/form_state.hpp"
#include "screen_reader.hpp"
#include "session.hpp"
#include "state.hpp"
#include "support/secret.hpp"
#include "ui/pictures.hpp"
#include "users.hpp"

namespace orlune::ui {

class BottomBar;
class Clock;
class LoginForm;

// What the login window is built from.
struct LoginSetup {
  GreeterConfig config;
  std::vector<LocalUser> users;
  std::vector<WaylandSession> sessions;
  greetd::CommandSender command_sender;
  greetd::EventReceiver event_receiver;
  // The last one is preselected when its user and session are still there;
  // choosing a user selects that user's last session.
  RememberedLogins remembered = {};
  // Where a started login is remembered with [users] remember.
  std::string state_path = std::string(kStatePath);
  PictureDecoder decode_picture = confined_picture_decoder();
  // The screen reader of the accessibility menu; none when null.
  std::shared_ptr<ScreenReader> screen_reader = nullptr;
};

// The login screen: one full-screen window over the wallpaper, with the
// clock, the login form and the bottom bar, and the conversation with the
// greetd worker, whose events it handles as they arrive. GTK owns it (it is
// made with Gtk::make_managed); closing it frees it and stops all it
// started.
class LoginWindow : public Gtk::ApplicationWindow {
 public:
  LoginWindow(Gtk::Application& application, LoginSetup setup);
  ~LoginWindow() override;

  // "Log In", or Enter in the entry: starts a login, or answers the prompt
  // on screen.
  void submit_login();
  // Handles every worker event that has arrived, in order, until the
  // channel reads empty. Returns true: the watch that runs it stays.
  bool drain_worker_events();

  login::FormState form_state() const { return form_state_; }
  bool password_pending() const { return pending_password_.has_value(); }

  Clock& clock() { return *clock_; }
  LoginForm& form() { return *form_; }
  BottomBar& bottom_bar() { return *bottom_bar_; }

 private:
  // login_window.cpp: the parts and who is selected.
  Gtk::Widget* make_layers(const AppearanceConfig& appearance);
  void add_shortcuts();
  void preselect(const RememberedLogin& remembered, bool allow_other_user);
  void select_remembered_session();
  void enter(login::FormState state);
  void remember_started_login();

  // interaction.cpp: the conversation with the worker.
  void start_login();
  void answer_prompt();
  void send(greetd::WorkerCommand command);
  void on_event(greetd::event::Ready& ready);
  void on_event(greetd::event::Prompt& prompt);
  void on_event(greetd::event::Info& info);
  void on_event(greetd::event::Error& error);
  void on_event(greetd::event::AuthenticationFailed& failure);
  void on_event(greetd::event::AuthenticationSucceeded& success);
  void on_event(greetd::event::SessionStarted& started);
  void show_message(const std::string& text);
  std::optional<Secret> take_held_password();
  void return_to_idle(const std::string& outcome);

  greetd::CommandSender command_sender_;
  greetd::EventReceiver event_receiver_;
  // The configured entries added to every started session's environment.
  const std::vector<std::string> session_environment_;
  // Where a started login is remembered; absent unless [users] remember.
  const std::optional<std::string> state_path_;
  // Each login name's last session, with [users] remember.
  const RememberedLogins remembered_;

  // The form's one state, and the data that goes with it.
  login::FormState form_state_ = login::FormState::Idle;
  // The password typed before a login began; it answers the first secret
  // prompt without showing it. In TypingAhead the entry holds a newer one.
  std::optional<Secret> pending_password_;
  // greetd's prompt on screen, until the login ends.
  std::optional<greetd::event::Prompt> shown_prompt_;
  // greetd's info or PAM's error message on screen since the last submit;
  // the prompt that follows leaves it there, and the outcome goes under it.
  std::string shown_message_;
  // The login name and session of the last login started.
  std::optional<RememberedLogin> started_login_;

  // GTK owns the parts; they go with the window.
  Clock* clock_;
  LoginForm* form_;
  BottomBar* bottom_bar_;
  sigc::connection event_watch_;
};

// Builds the login window (not shown yet) for `application`.
LoginWindow* build_login_window(Gtk::Application& application, LoginSetup setup);

}  // namespace orlune::ui
