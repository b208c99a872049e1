#include "ui/bottom_bar.hpp"

#include <algorithm>

#include "ui/accessible_names.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

namespace {

Gtk::DropDown* make_session_dropdown(const std::vector<WaylandSession>& sessions) {
  std::vector<Glib::ustring> names;
  names.reserve(sessions.size());
  for (const WaylandSession& session : sessions) names.emplace_back(session.name);
  auto* dropdown = Gtk::make_managed<Gtk::DropDown>(names);
  auto first_default = std::ranges::find_if(sessions, &WaylandSession::is_default);
  if (first_default != sessions.end()) {
    dropdown->set_selected(static_cast<guint>(first_default - sessions.begin()));
  }
  dropdown->add_css_class("session-select");
  // TRANSLATORS: what a screen reader calls the list of sessions (desktops)
  // at the bottom left.
  name_dropdown(*dropdown, _("Session"));
  return dropdown;
}

}  // namespace

BottomBar::BottomBar(std::vector<WaylandSession> sessions, const AccessibilityConfig& accessibility,
                     std::shared_ptr<ScreenReader> screen_reader,
                     AccessibilityMenu::ShowStatus show_status)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 12),
      sessions_(std::move(sessions)),
      session_dropdown_(make_session_dropdown(sessions_)),
      accessibility_menu_(Gtk::make_managed<AccessibilityMenu>(
          accessibility, std::move(screen_reader), std::move(show_status))),
      power_menu_(Gtk::make_managed<PowerMenu>()) {
  add_css_class("bottom-bar");
  set_margin_bottom(36);
  set_margin_start(36);
  set_margin_end(36);
  append(*session_dropdown_);
  // Pushes the menus to the right edge. Tab goes left to right.
  auto* spacer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  spacer->set_hexpand(true);
  append(*spacer);
  append(*accessibility_menu_);
  append(*power_menu_);
}

const WaylandSession* BottomBar::selected_session() const {
  const guint row = session_dropdown_->get_selected();
  return row < sessions_.size() ? &sessions_[row] : nullptr;
}

}  // namespace orlune::ui
