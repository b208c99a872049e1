#include "ui/bottom_bar.hpp"

#include <algorithm>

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
  return dropdown;
}

}  // namespace

BottomBar::BottomBar(std::vector<WaylandSession> sessions)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 12),
      sessions_(std::move(sessions)),
      session_dropdown_(make_session_dropdown(sessions_)),
      power_menu_(Gtk::make_managed<PowerMenu>()) {
  add_css_class("bottom-bar");
  set_margin_bottom(36);
  set_margin_start(36);
  set_margin_end(36);
  append(*session_dropdown_);
  // Pushes the power menu to the right edge.
  auto* spacer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  spacer->set_hexpand(true);
  append(*spacer);
  append(*power_menu_);
}

const WaylandSession* BottomBar::selected_session() const {
  const guint row = session_dropdown_->get_selected();
  return row < sessions_.size() ? &sessions_[row] : nullptr;
}

}  // namespace orlune::ui
