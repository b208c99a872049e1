#pragma once

#include "greetd/messages.hpp"

namespace orlune::greetd {

// The worker thread's body: runs logins against greetd until every command
// sender is gone.
void run_greetd_worker(CommandReceiver commands, EventSender events);

}  // namespace orlune::greetd
