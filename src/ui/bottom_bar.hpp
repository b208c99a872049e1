#pragma once

#include <gtkmm.h>

#include <memory>
#include <vector>

#include "config.hpp"
#include "screen_reader.hpp"
#include "session.hpp"
#include "ui/accessibility_menu.hpp"
#include "ui/power_menu.hpp"

namespace orlune::ui {

// The bar along the bottom: the session list on the left, the
// accessibility menu and the power menu on the right.
class BottomBar : public Gtk::Box {
 public:
  // The first default session is selected, else the first one. The
  // accessibility menu starts as `accessibility` says, switches
  // `screen_reader` (may be null) and reports on the status line through
  // `show_status`.
  BottomBar(std::vector<WaylandSession> sessions, const AccessibilityConfig& accessibility,
            std::shared_ptr<ScreenReader> screen_reader, AccessibilityMenu::ShowStatus show_status);

  // Null when no session is selected (an empty list).
  const WaylandSession* selected_session() const;
  const std::vector<WaylandSession>& sessions() const { return sessions_; }

  Gtk::DropDown& session_dropdown() { return *session_dropdown_; }
  PowerMenu& power_menu() { return *power_menu_; }
  AccessibilityMenu& accessibility_menu() { return *accessibility_menu_; }

 private:
  std::vector<WaylandSession> sessions_;
  Gtk::DropDown* session_dropdown_;
  AccessibilityMenu* accessibility_menu_;
  PowerMenu* power_menu_;
};

}  // namespace orlune::ui
