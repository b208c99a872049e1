#include "greetd/worker.hpp"

// Placeholder until the greetd client lands.
namespace orlune::greetd {

void run_greetd_worker(CommandReceiver commands, EventSender events) {
  (void)events.send(event::Ready{});
  while (auto command = commands.receive()) {
    (void)events.send(event::Error{"greetd client is not available yet."});
  }
}

}  // namespace orlune::greetd
