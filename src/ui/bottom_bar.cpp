/*
 * Lays out the bottom bar and joins its parts to the rest of the window through two signals. A row
 * picked in the session list goes out through session_chosen_, and the notices of both menus leave
 * through the one notice_. State comes back in through apply, which raises applying_ so that its
 * own change to the list is not reported as a choice.
 */
#include "ui/bottom_bar.hpp"

#include "ui/accessibility_menu.hpp"
#include "ui/accessible_names.hpp"
#include "ui/power_menu.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

namespace {

// Rows keep the order of `sessions`, with equal names left as separate rows, so a row number is
// also an index into that vector.
Gtk::DropDown* make_session_list(const std::vector<WaylandSession>& sessions) {
  std::vector<Glib::ustring> names;
  names.reserve(sessions.size());
  for (const WaylandSession& session : sessions) names.emplace_back(session.name);
  auto* dropdown = Gtk::make_managed<Gtk::DropDown>(names);
  dropdown->set_name("session-list");
  dropdown->add_css_class("session-select");
  // TRANSLATORS: what a screen reader calls the list of sessions (desktops)
  // at the bottom left.
  name_dropdown(*dropdown, _("Session"));
  return dropdown;
}

}  // namespace

BottomBar::BottomBar(const std::vector<WaylandSession>& sessions,
                     const AccessibilityConfig& accessibility,
                     std::shared_ptr<ScreenReader> screen_reader, const PowerConfig& power,
                     const power::LogindQuestions& ask_logind)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 12),
      session_list_(make_session_list(sessions)),
      accessibility_menu_(
          Gtk::make_managed<AccessibilityMenu>(accessibility, std::move(screen_reader))),
      power_menu_(Gtk::make_managed<PowerMenu>(power, ask_logind)) {
  add_css_class("bottom-bar");
  set_margin_bottom(36);
  set_margin_start(36);
  set_margin_end(36);
  append(*session_list_);
  // Pushes the menus to the right edge. Tab goes left to right.
  auto* spacer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  spacer->set_hexpand(true);
  append(*spacer);
  append(*accessibility_menu_);
  append(*power_menu_);
  // Connected after the list is built, so the row it starts on is not announced as a choice.
  session_list_->property_selected().signal_changed().connect([this] {
    if (!applying_) session_chosen_.emit(session_list_->get_selected());
  });
  const auto pass_on = [this](std::string text) { notice_.emit(std::move(text)); };
  accessibility_menu_->signal_notice().connect(pass_on);
  power_menu_->signal_notice().connect(pass_on);
}

void BottomBar::apply(const login::FormView& view) {
  applying_ = true;
  const auto row = static_cast<guint>(view.selection.session_row);
  // set_selected notifies before it returns, so the handler runs while applying_ is still true and
  // emits nothing.
  if (session_list_->get_selected() != row) session_list_->set_selected(row);
  session_list_->set_sensitive(view.look.choices_sensitive);
  applying_ = false;
}

void BottomBar::open_power_menu() { power_menu_->open(); }

void BottomBar::open_accessibility_menu() { accessibility_menu_->open(); }

}  // namespace orlune::ui
