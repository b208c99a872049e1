#pragma once

#include <gtkmm.h>

#include <memory>

namespace orlune::screen {

// Switches the monitors off while the screen is blank, where the
// compositor offers wlr-output-power-management (sway and other wlroots
// compositors do). Elsewhere, on X11 or a compositor without it, it does
// nothing: the black window is all there is.
class OutputPower {
 public:
  explicit OutputPower(Glib::RefPtr<Gdk::Display> display);
  OutputPower(const OutputPower&) = delete;
  OutputPower& operator=(const OutputPower&) = delete;
  // Turns back on what it turned off.
  ~OutputPower();

  // Every monitor of the display off. The first call asks the compositor
  // whether it offers the protocol at all (one round trip).
  void turn_off();
  // The monitors turned off back on.
  void turn_on();

  struct Wayland;

 private:
  Glib::RefPtr<Gdk::Display> display_;
  std::unique_ptr<Wayland> wayland_;
  bool asked_ = false;
};

}  // namespace orlune::screen
