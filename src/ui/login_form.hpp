#pragma once

#include <gtkmm.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "greetd/messages.hpp"
#include "login/form_state.hpp"
#include "support/secret.hpp"
#include "ui/avatar.hpp"
#include "ui/other_user.hpp"
#include "users.hpp"

namespace orlune::ui {

// The login panel in the middle of the screen: who logs in (picture, name,
// the user list and, with "Other user…", a typed name), the password or the
// answer to greetd's prompt, "Log In" and the status line.
class LoginForm : public Gtk::Box {
 public:
  LoginForm(std::vector<LocalUser> users, bool allow_other_user, PictureDecoder decoder);

  // The selected user's name and picture; "Other user" with the "Username"
  // row while that is selected; the product name when nobody is.
  void show_selected_login();
  // Selects a user row, and types a name under "Other user…".
  void select_login(guint user_row, const std::optional<std::string>& typed_name);
  // The login name for a new login, or the status text saying why there is
  // none.
  std::expected<std::string, std::string> selected_login_name() const;

  // Applies a state's look to the panel. Without a prompt of greetd's on
  // screen the entry asks for the password, masked.
  void apply(const login::FormLook& look, const std::optional<greetd::event::Prompt>& prompt);
  // The focus for typing: the "Username" entry while "Other user…" has no
  // name yet, else the password entry.
  void focus_first_field();
  // The entry's text, read straight from its buffer so it is not copied
  // into an ordinary string on the way; the entry is left empty.
  Secret take_entry_text();
  // The status line, and the password entry's description.
  void show_status(const Glib::ustring& text);

  const std::vector<LocalUser>& users() const { return users_; }
  Avatar& avatar() { return *avatar_; }
  Gtk::Label& display_name() { return *display_name_; }
  Gtk::DropDown& user_dropdown() { return *user_dropdown_; }
  // Null unless "Other user…" is offered.
  OtherUserRow* other_user() { return other_user_; }
  Gtk::Label& prompt_label() { return *prompt_label_; }
  Gtk::Entry& password_entry() { return *password_entry_; }
  Gtk::Label& caps_lock_warning() { return *caps_lock_warning_; }
  Gtk::Button& login_button() { return *login_button_; }
  Gtk::Label& status() { return *status_; }

 private:
  void append_who_logs_in(bool allow_other_user, PictureDecoder decoder);
  void append_answer();
  void watch_caps_lock();
  void update_caps_lock_warning();

  std::vector<LocalUser> users_;
  Avatar* avatar_ = nullptr;
  Gtk::Label* display_name_ = nullptr;
  Gtk::DropDown* user_dropdown_ = nullptr;
  OtherUserRow* other_user_ = nullptr;
  Gtk::Label* prompt_label_ = nullptr;
  Gtk::Entry* password_entry_ = nullptr;
  Gtk::Label* caps_lock_warning_ = nullptr;
  Gtk::Button* login_button_ = nullptr;
  Gtk::Label* status_ = nullptr;
  // The keyboard whose Caps Lock the warning follows; the display owns it.
  Gdk::Device* keyboard_ = nullptr;
};

}  // namespace orlune::ui
