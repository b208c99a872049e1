#pragma once

#include <gtkmm.h>

#include "config.hpp"

namespace orlune::ui {

// The time of day and the date above the login panel. While shown, it is
// rewritten every second; hidden, the empty block keeps its place.
class Clock : public Gtk::Box {
 public:
  explicit Clock(const AppearanceConfig& appearance);
  ~Clock() override;

  // Writes the local time ("%H:%M") and date ("%a, %d %B") into the labels,
  // visible or not.
  void update();
  // True while the once-a-second update runs.
  bool ticking() const { return timer_.connected(); }

 private:
  bool tick();

  Gtk::Label* time_;
  Gtk::Label* date_;
  sigc::connection timer_;
};

}  // namespace orlune::ui
