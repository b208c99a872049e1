// The greeter's way out while greetd is silent (a PAM module waiting for a
// finger): the time from Shutdown to the end of the worker thread, which has
// by then sent greetd its cancel. The fake greetd holds its reply for a
// minute, so every iteration quits mid-wait.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "fake_greetd.hpp"
#include "greetd/worker.hpp"

namespace {

namespace fake = orlune::fake_greetd;
using namespace orlune::greetd;

void BM_ShutdownWhileGreetdIsSilent(benchmark::State& state) {
  for (auto _ : state) {
    fake::Options options;
    options.script = {fake::step::Model{.delay = std::chrono::seconds(60)}};
    auto greetd = fake::FakeGreetd::start(std::move(options));
    if (!greetd) throw std::runtime_error(greetd.error().message());
    ::setenv("GREETD_SOCK", (*greetd)->socket_path().c_str(), 1);
    auto [commands, command_receiver] = orlune::make_channel<WorkerCommand>();
    auto [event_sender, events] = orlune::make_channel<WorkerEvent>();
    std::thread worker(run_greetd_worker, std::move(command_receiver), std::move(event_sender));
    (void)commands.send(command::StartLogin{"alice", {"sway", "Sway", {"/usr/bin/sway"}, true}});
    if (!(*greetd)->wait_for_requests(1)) throw std::runtime_error("no create_session");

    const auto asked = std::chrono::steady_clock::now();
    (void)commands.send(command::Shutdown{});
    worker.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - asked;
    state.SetIterationTime(took.count());

    if (!(*greetd)->wait_for_requests(2) || (*greetd)->request_types().back() != "cancel_session") {
      throw std::runtime_error("greetd got no cancel");
    }
  }
}
BENCHMARK(BM_ShutdownWhileGreetdIsSilent)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
