#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config.hpp"
#include "greetd/messages.hpp"
#include "login/conversation.hpp"
#include "power/logind.hpp"
#include "screen_reader.hpp"
#include "session.hpp"
#include "state.hpp"
#include "ui/accounts.hpp"
#include "ui/idle_timer.hpp"
#include "ui/pictures.hpp"
#include "users.hpp"

namespace orlune::screen {
class OutputPower;
}

namespace orlune::ui {

class BottomBar;
class Clock;
class LoginForm;

// Everything the login screen is built from, read once at start and moved
// into the window.
struct LoginSetup {
  GreeterConfig config;
  // The configuration file had a fault (built-in values stand in): the
  // panel carries a note for the administrator.
  bool configuration_faulty;
  std::vector<LocalUser> users;
  std::vector<WaylandSession> sessions;
  // The last one is preselected when its user and session are still there;
  // choosing a user selects that user's last session.
  RememberedLogins remembered;
  // Where a started login is remembered with [users] remember.
  std::string state_path;
  // How users' pictures are decoded.
  PictureDecoder picture_decoder;
  // The screen reader of the accessibility menu; none when null.
  std::shared_ptr<ScreenReader> screen_reader;
  // How the power menu learns what logind offers (power::ask_logind).
  power::LogindQuestions logind_questions;
  greetd::CommandSender command_sender;
  greetd::EventReceiver event_receiver;
  // With [users] remember, the accounts that logged in here and are not
  // local, the most recent first; listed after `users`.
  std::vector<LocalUser> directory_users = {};
  // How their names and pictures are looked up; none: they keep their
  // login names.
  AccountLookup account_lookup = {};
  // Where the wallpaper's copy fitted to each monitor is kept between
  // starts (screen::kWallpaperCacheDirectory); empty: decoded at each start.
  std::string wallpaper_cache_directory = {};
  // What waits until the window's first frame is painted (the spare
  // picture decoder's start); none when null.
  std::function<void()> after_first_frame = {};
};

// The login screen: one full-screen window over the wallpaper, with the
// clock, the login form and the bottom bar. It shows what its
// LoginConversation describes and hands it what the person does and what
// the worker sends. GTK owns it (it is made with Gtk::make_managed);
// closing it frees it and stops all it started.
class LoginWindow : public Gtk::ApplicationWindow {
 public:
  LoginWindow(Gtk::Application& application, LoginSetup setup);
  ~LoginWindow() override;

 private:
  Gtk::Widget* make_layers(const AppearanceConfig& appearance,
                           const std::string& wallpaper_cache_directory);
  void connect_parts();
  void look_up_directory_users(const AccountLookup& lookup);
  void add_shortcuts();
  void watch_activity();
  bool drain_worker_events();
  void render(const login::FormUpdate& update);
  void finish();
  void blank();
  void wake();
  void on_resumed();

  login::LoginConversation conversation_;
  // Whether the conversation wants every change of the answer entry.
  bool collects_typing_ = false;
  // GTK owns the parts; they go with the window.
  Clock* clock_;
  LoginForm* form_;
  BottomBar* bottom_bar_;
  sigc::connection event_watch_;

  // The dark screen: a black layer over everything, the monitors off where
  // the compositor can, every timer stopped.
  Gtk::Widget* blank_layer_;
  std::unique_ptr<screen::OutputPower> output_power_;
  IdleTimer idle_;
  bool blank_ = false;
  bool login_under_way_ = false;
  // What had the keyboard when the screen went dark; it gets it back.
  GtkWidget* focus_before_blank_ = nullptr;
  // Where the pointer was last seen: GTK reports motion now and then when
  // only the widgets under a still pointer change.
  std::optional<std::pair<double, double>> pointer_;
  power::ResumeWatch resume_watch_;
};

// Builds the login window (not shown yet) for `application`.
LoginWindow* build_login_window(Gtk::Application& application, LoginSetup setup);

}  // namespace orlune::ui
