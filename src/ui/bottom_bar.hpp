#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "config.hpp"
#include "login/form_view.hpp"
#include "power/logind.hpp"
#include "screen_reader.hpp"
#include "session.hpp"

namespace orlune::ui {

class AccessibilityMenu;
class PowerMenu;

// The bar along the bottom: the session list on the left, the
// accessibility menu and the power menu on the right.
class BottomBar : public Gtk::Box {
 public:
  // The accessibility menu starts as `accessibility` says and switches
  // `screen_reader` (may be null); the power menu offers what `ask_logind`
  // answers and what `power` has commands for.
  BottomBar(const std::vector<WaylandSession>& sessions, const AccessibilityConfig& accessibility,
            std::shared_ptr<ScreenReader> screen_reader, const PowerConfig& power,
            const power::LogindQuestions& ask_logind);

  // A row of the session list was chosen.
  sigc::signal<void(std::size_t)>& signal_session_chosen() { return session_chosen_; }
  // A sentence for the status line from one of the menus.
  sigc::signal<void(std::string)>& signal_notice() { return notice_; }

  // The selected session, and whether it can be changed.
  void apply(const login::FormView& view);
  // Opens a menu with the keyboard on its first item.
  void open_power_menu();
  void open_accessibility_menu();

 private:
  Gtk::DropDown* session_list_;
  AccessibilityMenu* accessibility_menu_;
  PowerMenu* power_menu_;
  sigc::signal<void(std::size_t)> session_chosen_;
  sigc::signal<void(std::string)> notice_;
  bool applying_ = false;
};

}  // namespace orlune::ui
