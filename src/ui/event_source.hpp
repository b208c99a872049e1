#pragma once

#include <glibmm.h>

#include "greetd/messages.hpp"

// Wakes the main loop when the greetd worker sends events, so the window
// neither polls nor wakes while nothing happens.
namespace orlune::ui {

// Runs `drain` on the default main context each time events arrive on
// `receiver`, and at the loop's next iteration when some are already queued.
// A burst of events may run it once, so `drain` takes every queued event; it
// returns false to stop. Disconnecting the result stops it too. A send after
// that, or after the receiver is gone, touches nothing of the window.
sigc::connection watch_worker_events(greetd::EventReceiver& receiver,
                                     const sigc::slot<bool()>& drain);

}  // namespace orlune::ui
