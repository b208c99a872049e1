/*
 * Turns the state of the login form's drop-downs and username entry into a login name, and puts a
 * remembered login back into them. The selected index of the user drop-down ties the functions
 * together: below the size of the user list it picks a listed user, and equal to that size it
 * means a typed name. The user list passed in must therefore be in the order of the drop-down's
 * rows. Remembering depends on the state path: without one, no session is selected from the
 * records and nothing is saved.
 */
#include "ui/login_choice.hpp"

#include <algorithm>

#include "support/log.hpp"
#include "support/text.hpp"
#include "ui/display.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

namespace {

constexpr std::string_view kLogTarget = "orlune_greeter::ui::login";

// The typed-name row comes right after the listed users: with two users, rows 0 and 1 are theirs
// and row 2 is this one. With no users it is row 0.
bool other_user_selected(const LoginWidgets& widgets, const std::vector<LocalUser>& users) {
  return widgets.other_user && widgets.user_dropdown->get_selected() == users.size();
}

}  // namespace

OtherUserWidgets make_other_user_row(const Held<Gtk::Entry>& password_entry) {
  // Spaced like the password's label and entry below it.
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 16);
  // TRANSLATORS: the label above the entry for typing an account name.
  auto* label = Gtk::make_managed<Gtk::Label>(_("Username"));
  label->add_css_class("prompt-label");
  label->set_halign(Gtk::Align::START);
  row->append(*label);
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_placeholder_text(_("Username"));
  row->append(*entry);
  row->set_visible(false);
  // The handler captures its own copy of the Held, because the reference parameter is gone by the
  // time Enter is pressed.
  entry->signal_activate().connect([password_entry] { password_entry->grab_focus(); });
  return OtherUserWidgets{.row = Held<Gtk::Box>(*row), .entry = Held<Gtk::Entry>(*entry)};
}

void show_selected_login(const LoginWidgets& widgets, const std::vector<LocalUser>& users) {
  const bool other = other_user_selected(widgets, users);
  if (widgets.other_user) widgets.other_user->row->set_visible(other);
  if (!other) {
    show_selected_user(widgets, users);
    return;
  }
  // TRANSLATORS: the display name while an account name is typed in.
  widgets.display_name_label->set_text(_("Other user"));
  show_avatar(*widgets.avatar_picture, widgets.default_avatar, std::nullopt);
}

std::expected<std::string, std::string> selected_login_name(const LoginWidgets& widgets,
                                                            const std::vector<LocalUser>& users) {
  // With nothing selected GTK returns its invalid position, the largest guint, which fails both
  // checks below and ends in the first error.
  const guint index = widgets.user_dropdown->get_selected();
  if (index < users.size()) return users[index].username;
  if (!other_user_selected(widgets, users)) {
    return std::unexpected(_("No login user is available."));
  }
  // The text stays in a named string because the trimmed name is a view into it; the return copies
  // it out.
  const std::string typed = widgets.other_user->entry->get_text();
  const std::string_view name = text::trim_white_space(typed);
  if (name.empty()) return std::unexpected(_("Enter a username."));
  return std::string(name);
}

void preselect_remembered_login(const LoginWidgets& widgets, const std::vector<LocalUser>& users,
                                const std::vector<WaylandSession>& sessions,
                                const RememberedLogin& remembered) {
  // Both lookups finish before either drop-down changes, so a missing session never leaves just
  // the user selected.
  auto user = std::ranges::find(users, remembered.username, &LocalUser::username);
  auto session = std::ranges::find(sessions, remembered.session, &WaylandSession::id);
  // A name that is not in the list can only come back as a typed one.
  const bool user_found = user != users.end() || widgets.other_user;
  if (!user_found || session == sessions.end()) {
    log::info(kLogTarget, "remembered login is no longer available",
              {log::bare("user", remembered.username), log::bare("session", remembered.session)});
    return;
  }
  // A name not found gives the end iterator, so the difference is the list's size, which is the
  // typed-name row. The check above guarantees that the row's widgets exist in that case.
  widgets.user_dropdown->set_selected(static_cast<guint>(user - users.begin()));
  if (user == users.end()) widgets.other_user->entry->set_text(remembered.username);
  widgets.session_dropdown->set_selected(static_cast<guint>(session - sessions.begin()));
}

void select_remembered_session(const LoginWidgets& widgets, const LoginState& state) {
  if (!state.state_path) return;
  // "Other user…" with no name yet has no session of its own.
  const std::string username = selected_login_name(widgets, state.user_list).value_or("");
  // Without an index the session drop-down keeps its current selection.
  if (auto index = session_index_for(state.remembered, username, state.session_list)) {
    widgets.session_dropdown->set_selected(static_cast<guint>(*index));
  }
}

void remember_started_login(const LoginState& state) {
  if (!state.state_path || !state.started_login) return;
  // Logged where it fails; the session has started either way.
  (void)save_state_to(*state.state_path,
                      with_started_login(state.remembered, *state.started_login));
}

}  // namespace orlune::ui
