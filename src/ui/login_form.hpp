#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "login/form_view.hpp"
#include "support/secret.hpp"
#include "ui/pictures.hpp"
#include "users.hpp"

namespace orlune::ui {

class Avatar;
class KeyboardIndicator;
class OtherUserRow;
class UserList;

// What the panel holds besides its users.
struct LoginFormLayout {
  // "Other user…" ends the list: a login name may be typed.
  bool allow_other_user = false;
  // The user list (and the chosen user's name) shows; without it the
  // "Username" entry takes the login name.
  bool list_shown = true;
  // The administrator's notice above everything else; none when empty.
  std::string banner = {};
  // A note that the configuration has a fault, for the administrator.
  bool settings_notice = false;
};

// How the answer entry is offered.
struct AnswerOptions {
  // A peek icon shows what was typed ([appearance] reveal_password).
  bool reveal_password = true;
  // When the keyboard layout shows beside it ([keyboard] show_layout).
  LayoutIndicator show_layout = LayoutIndicator::Auto;
};

// The login panel in the middle of the screen: who logs in (picture, name,
// the user list and, with "Other user…", a typed name), the password or the
// answer to greetd's prompt, "Log In" and the status line. It says what the
// person does through its signals and shows what apply() is given.
class LoginForm : public Gtk::Box {
 public:
  LoginForm(const std::vector<LocalUser>& users, const LoginFormLayout& layout,
            PictureDecoder decoder, const AnswerOptions& answer);

  // Enter in the answer entry, or "Log In".
  sigc::signal<void()>& signal_submit() { return submit_; }
  // The answer entry's text changed.
  sigc::signal<void()>& signal_answer_changed() { return answer_changed_; }
  // A row of the user list was chosen.
  sigc::signal<void(std::size_t)>& signal_user_chosen() { return user_chosen_; }
  // The name under "Other user…" changed.
  sigc::signal<void(std::string)>& signal_name_typed() { return name_typed_; }

  // Shows the form as `update` describes it, focus and entry included.
  void apply(const login::FormUpdate& update);
  // What the answer entry holds, read straight from its buffer so it is not
  // copied into an ordinary string on the way. The entry keeps it.
  Secret typed_answer() const;

 private:
  void append_banner(const std::string& text);
  void append_who_logs_in(const std::vector<LocalUser>& users, const LoginFormLayout& layout,
                          PictureDecoder decoder);
  void append_answer(const AnswerOptions& options);
  void append_settings_notice();
  void show_masking();
  void toggle_reveal();
  void offer_reveal_in_menu();
  void show_who(const login::FormView& view);
  void show_answer(const login::FormView& view);
  void show_status(const std::string& text);
  void move_focus(login::FocusMove focus);
  void watch_caps_lock();
  void update_caps_lock_warning();

  sigc::signal<void()> submit_;
  sigc::signal<void()> answer_changed_;
  sigc::signal<void(std::size_t)> user_chosen_;
  sigc::signal<void(std::string)> name_typed_;

  Avatar* avatar_ = nullptr;
  Gtk::Label* display_name_ = nullptr;
  UserList* user_list_ = nullptr;
  OtherUserRow* other_user_ = nullptr;
  Gtk::Label* prompt_ = nullptr;
  Gtk::Entry* answer_ = nullptr;
  KeyboardIndicator* keyboard_layout_ = nullptr;
  // The entry menu's "Show Password", checked while revealed.
  Glib::RefPtr<Gio::SimpleAction> reveal_action_;
  Gtk::Label* caps_lock_warning_ = nullptr;
  Gtk::Button* login_button_ = nullptr;
  Gtk::Label* status_ = nullptr;
  // The keyboard whose Caps Lock the warning follows; the display owns it.
  Gdk::Device* keyboard_ = nullptr;
  // The entry may show its peek icon; the view asks it to mask; the person
  // revealed what it masks.
  bool reveal_allowed_ = true;
  bool masked_ = true;
  bool revealed_ = false;
  // The picture last shown: a new one only when the choice changes.
  std::optional<AvatarCandidates> shown_picture_;
  // Set while apply() moves the widgets, so that the moves are not taken
  // for the person's.
  bool applying_ = false;
};

}  // namespace orlune::ui
