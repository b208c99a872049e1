#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "users.hpp"

// What the login form shows, as the conversation describes it; the window
// renders it and decides nothing of its own.
namespace orlune::login {

// The rows of the two lists. A user row equal to the number of users is
// "Other user…" when typed names are allowed; any other row past the list
// (GTK's invalid position) is no selection.
struct Selection {
  std::size_t user_row = 0;
  std::size_t session_row = 0;
  // What was typed under "Other user…".
  std::string typed_name;

  bool operator==(const Selection&) const = default;
};

// What takes input and what is read out in a state of the form.
struct FormLook {
  // The answer entry takes typing.
  bool entry_sensitive = false;
  // "Log In" can be pressed.
  bool button_sensitive = false;
  // Who logs in and into what can be changed: the two lists and the
  // "Username" entry. Fixed from a submit until the login ends, so greetd
  // authenticates the user and session on screen.
  bool choices_sensitive = false;
  // Waiting for greetd: assistive technology hears the form is busy.
  bool busy = false;

  bool operator==(const FormLook&) const = default;
};

// The whole form at one moment.
struct FormView {
  Selection selection;
  // The "Username" row shows: "Other user…" is selected.
  bool username_shown = false;
  // The selected user's name and picture; an empty picture shows the
  // built-in avatar.
  std::string display_name;
  AvatarCandidates picture;
  FormLook look;
  // The line above the entry, also its placeholder and accessible name.
  std::string prompt;
  // The entry masks what is typed.
  bool masked = true;
  // The status line: progress, PAM's words, the outcome, a notice.
  std::string status;
  // While set, the window hands every change of the entry to the
  // conversation: a password typed ahead of greetd's prompt.
  bool collects_typing = false;
  // A login has been sent and has not ended (greetd or PAM at work, a
  // prompt waiting, the session starting): the screen stays lit.
  bool login_under_way = false;

  bool operator==(const FormView&) const = default;
};

// Where the keyboard goes as the form enters a state.
enum class FocusMove : std::uint8_t {
  // It stays where it is.
  Stay,
  // It leaves the form's fields, which are about to refuse it.
  Release,
  // To "Username" while "Other user…" has no name yet.
  Username,
  // To the answer entry.
  Answer,
};

// The user list's rows changed: `removed` rows from `position` on give way
// to `added` (the directory's accounts, once the lookup has answered).
struct UserListChange {
  std::size_t position = 0;
  std::size_t removed = 0;
  std::vector<LocalUser> added;
};

// What one input leaves: the form as it now is, and what happens once.
struct FormUpdate {
  FormView view;
  // The user list's rows changed; the view's selection counts the new rows.
  std::optional<UserListChange> user_list = std::nullopt;
  FocusMove focus = FocusMove::Stay;
  // The answer entry is emptied: what it held has been taken (sent, held
  // for greetd's prompt) or must go.
  bool clear_entry = false;
  // The answer entry masks its text again, whatever the person revealed:
  // what was typed is on its way to greetd, or the login has ended.
  bool conceal_answer = false;
  // The session has started: the greeter's work is done.
  bool quit = false;
};

}  // namespace orlune::login
