#pragma once

#include <expected>
#include <string>
#include <vector>

#include "session.hpp"
#include "state.hpp"
#include "ui/widgets.hpp"
#include "users.hpp"

// Who logs in: a user from the list or, with [users] allow_other, a name
// typed under "Other user…"; and the login remembered for the next start.
namespace orlune::ui {

// The "Username" label and entry, hidden until "Other user…" is selected.
// Enter in the entry moves on to `password_entry`.
OtherUserWidgets make_other_user_row(const Held<Gtk::Entry>& password_entry);

// While "Other user…" is selected: the display name "Other user", the
// built-in avatar and the username row. Otherwise show_selected_user, with
// the row hidden.
void show_selected_login(const LoginWidgets& widgets, const std::vector<LocalUser>& users);

// The login name for a new login: the selected user's, or the typed name
// trimmed of white space. Unexpected: the status text saying why there is
// none.
std::expected<std::string, std::string> selected_login_name(const LoginWidgets& widgets,
                                                            const std::vector<LocalUser>& users);

// Selects the remembered user (or "Other user…" with the name filled in) and
// session when both are still there; otherwise leaves both drop-downs alone.
void preselect_remembered_login(const LoginWidgets& widgets, const std::vector<LocalUser>& users,
                                const std::vector<WaylandSession>& sessions,
                                const RememberedLogin& remembered);

// With [users] remember: selects the session the chosen login name last
// started, else the configured default one.
void select_remembered_session(const LoginWidgets& widgets, const LoginState& state);

// Writes the last started login to the state file, with the remembered
// ones, when remembering is on.
void remember_started_login(const LoginState& state);

}  // namespace orlune::ui
