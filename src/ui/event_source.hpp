#pragma once

#include <glibmm.h>

#include <functional>

// Wakes the main loop when another thread has something for it, so the
// window neither polls nor wakes while nothing happens.
namespace orlune::ui {

struct ArrivalWatch {
  // Disconnecting it stops the watch.
  sigc::connection connection;
  // Safe on any thread: `drain` runs on the default main context soon
  // after. A burst of calls may run it once, so `drain` takes everything
  // that has arrived. A call after the watch stopped touches nothing.
  std::function<void()> notify;
};

// Runs `drain` on the default main context after each `notify`; `drain`
// returns false to stop.
ArrivalWatch watch_arrivals(const sigc::slot<bool()>& drain);

}  // namespace orlune::ui
