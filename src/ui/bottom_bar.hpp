#pragma once

#include <gtkmm.h>

#include <vector>

#include "session.hpp"
#include "ui/power.hpp"

namespace orlune::ui {

// The bar along the bottom: the session list on the left, the power menu
// on the right.
class BottomBar : public Gtk::Box {
 public:
  // The first default session is selected, else the first one.
  explicit BottomBar(std::vector<WaylandSession> sessions);

  // Null when no session is selected (an empty list).
  const WaylandSession* selected_session() const;
  const std::vector<WaylandSession>& sessions() const { return sessions_; }

  Gtk::DropDown& session_dropdown() { return *session_dropdown_; }
  PowerMenu& power_menu() { return *power_menu_; }

 private:
  std::vector<WaylandSession> sessions_;
  Gtk::DropDown* session_dropdown_;
  PowerMenu* power_menu_;
};

}  // namespace orlune::ui
