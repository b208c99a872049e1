#pragma once

#include <gtkmm.h>

#include <chrono>
#include <cstdint>
#include <functional>

// Power off, reboot and suspend through systemd-logind on the system bus.
namespace orlune::ui {

enum class PowerAction : std::uint8_t { PowerOff, Reboot, Suspend };

// The longest a power action may take, connection and call together: a
// system bus that accepts and never answers must not hold the menu for long.
inline constexpr std::chrono::milliseconds kPowerActionLimit{10'000};

// Asks logind for the action over a connection of its own, without blocking
// the calling (main) thread. `finished` runs on that thread once the call
// has succeeded, failed or run out of time; failures end in one warning in
// the log.
void run_power_action(PowerAction action, std::function<void()> finished = {});

// The power button at the right of the bottom bar, with "Shutdown",
// "Restart" and "Suspend" in its popover. The items wait while one action
// runs, so clicks cannot pile up on a slow bus; the window keeps working.
class PowerMenu : public Gtk::MenuButton {
 public:
  PowerMenu();

  // Opens the menu with the keyboard on its first item.
  void open();

 private:
  void run(PowerAction action);
  void set_items_sensitive(bool sensitive);

  Gtk::Box* items_;
};

}  // namespace orlune::ui
