#pragma once

#include <gtkmm.h>

#include "config.hpp"

namespace orlune::ui {

// The time of day and the date above the login panel. While shown, it is
// rewritten as each minute begins, and nothing wakes it in between;
// hidden, the empty block keeps its place.
class Clock : public Gtk::Box {
 public:
  explicit Clock(const AppearanceConfig& appearance);
  ~Clock() override;

  // Writes the time now and keeps it right from here on: after a stop, and
  // after the machine has slept (its timer does not count the sleep).
  // Nothing when the clock is not shown.
  void start();
  // No more updates until start(): a dark screen shows no time.
  void stop();
  // Writes the local time ("%H:%M") and date ("%a, %d %B") into the labels,
  // visible or not.
  void update();
  // True while the updates run.
  bool ticking() const { return timer_.connected(); }

 private:
  bool tick();
  void wait_for_next_minute();

  bool shown_;
  Gtk::Label* time_;
  Gtk::Label* date_;
  sigc::connection timer_;
};

}  // namespace orlune::ui
