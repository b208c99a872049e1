#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "greetd/messages.hpp"
#include "session.hpp"
#include "state.hpp"
#include "support/secret.hpp"
#include "users.hpp"

namespace orlune::ui {

// A strong reference to a gtkmm object. It keeps the GObject, and with it a
// managed C++ wrapper, alive for as long as any copy exists, so a handler
// or timer never touches a freed widget.
template <typename T>
class Held {
 public:
  explicit Held(T& object) : object_(&object) { object_->reference(); }
  Held(const Held& other) : object_(other.object_) { object_->reference(); }
  Held& operator=(Held other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Held() { object_->unreference(); }

  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  T* get() const { return object_; }

 private:
  T* object_;
};

// The "Username" label and entry shown while "Other user…" is selected.
struct OtherUserWidgets {
  // The label and the entry, shown and hidden together.
  Held<Gtk::Box> row;
  Held<Gtk::Entry> entry;
};

// The widgets that handlers and timers touch. Every handler and timer keeps
// its own copy.
struct LoginWidgets {
  Held<Gtk::ApplicationWindow> window;
  Held<Gtk::DropDown> user_dropdown;
  Held<Gtk::DropDown> session_dropdown;
  Held<Gtk::Picture> avatar_picture;
  Held<Gtk::Label> display_name_label;
  Held<Gtk::Label> prompt_label;
  Held<Gtk::Entry> password_entry;
  Held<Gtk::Button> login_button;
  Held<Gtk::Label> status_label;
  Held<Gtk::Label> clock_time_label;
  Held<Gtk::Label> clock_date_label;
  // The built-in avatar, decoded once; null when it could not be decoded.
  Glib::RefPtr<Gdk::Texture> default_avatar;
  // Only with [users] allow_other; the user drop-down then ends with
  // "Other user…".
  std::optional<OtherUserWidgets> other_user = std::nullopt;
};

// The login form's state, shared by the user-selection handler, the two
// login handlers and the event watch. Main thread only, so nothing locks it.
struct LoginState {
  greetd::CommandSender command_sender;
  // Index i matches entry i of the user drop-down.
  std::vector<LocalUser> user_list;
  // Index i matches entry i of the session drop-down.
  std::vector<WaylandSession> session_list;
  greetd::EventReceiver event_receiver;
  // The password typed before a login began; it answers the first secret
  // prompt without showing it.
  std::optional<Secret> pending_password;
  // True while the entry holds the answer to a prompt on screen.
  bool awaiting_answer = false;
  // True when greetd's info or error message has been shown since the last
  // submit; the prompt that follows leaves it on screen.
  bool message_shown = false;
  // The configured entries added to every started session's environment.
  std::vector<std::string> session_environment = {};
  // Where a started login is remembered; absent unless [users] remember.
  std::optional<std::string> state_path = std::nullopt;
  // The login name and session of the last login started.
  std::optional<RememberedLogin> started_login = std::nullopt;
  // Each login name's last session, read at startup with [users] remember.
  RememberedLogins remembered = {};
};

}  // namespace orlune::ui
