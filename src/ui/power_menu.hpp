#pragma once

#include <gtkmm.h>

#include <string>

#include "config.hpp"
#include "power/logind.hpp"
#include "power/offers.hpp"

namespace orlune::ui {

// The power button at the right of the bottom bar, with what the machine
// can do in its popover: "Shutdown", "Restart", "Suspend", "Hibernate",
// each through its configured command, else through logind. It stays
// hidden until logind has said what it offers (or its time is up), and for
// good when nothing is offered. The items wait while one action runs, so
// clicks cannot pile up on a slow bus; the window keeps working.
class PowerMenu : public Gtk::MenuButton {
 public:
  // `commands` take the place of logind's calls; `ask` says what logind
  // offers, now or later.
  PowerMenu(PowerConfig commands, const power::LogindQuestions& ask);

  // A sentence for the status line: a command failed.
  sigc::signal<void(std::string)>& signal_notice() { return notice_; }

  // Opens the menu with the keyboard on its first item; nothing while the
  // menu is hidden.
  void open();

 private:
  void show_items(const power::LogindAnswers& answers);
  void run(power::PowerAction action);
  void set_items_sensitive(bool sensitive);

  PowerConfig commands_;
  Gtk::Box* items_;
  sigc::signal<void(std::string)> notice_;
};

}  // namespace orlune::ui
