#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app.hpp"
#include "config.hpp"
#include "greetd/worker.hpp"
#include "session.hpp"
#include "support/channel.hpp"
#include "support/error.hpp"
#include "support/log.hpp"
#include "users.hpp"

namespace {

// The status for a broken process environment (no log sink, no thread).
constexpr int kAbnormalExit = 101;

int report_startup_failure(const orlune::Error& error) {
  std::fputs(orlune::format_error_report(error).c_str(), stderr);
  return EXIT_FAILURE;
}

[[noreturn]] void abort_startup(const std::string& message) {
  std::fputs(fmt::format("fatal: {}\n", message).c_str(), stderr);
  std::exit(kAbnormalExit);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orlune;

  if (!log::install(log::filter_from_environment(), log::colour_from_environment())) {
    abort_startup("Unable to install global subscriber");
  }

  auto config = load_config();
  if (!config) return report_startup_failure(config.error().context("failed to load greeter configuration"));

  auto users = discover_local_users();
  if (!users) return report_startup_failure(users.error().context("failed to discover local users"));

  auto sessions = discover_wayland_sessions(config->session.default_session);
  if (!sessions) {
    return report_startup_failure(sessions.error().context("failed to discover graphical sessions"));
  }

  auto [command_sender, command_receiver] = make_channel<greetd::WorkerCommand>();
  auto [event_sender, event_receiver] = make_channel<greetd::WorkerEvent>();

  try {
    std::thread worker(greetd::run_greetd_worker, std::move(command_receiver),
                       std::move(event_sender));
    worker.detach();
  } catch (const std::system_error& error) {
    abort_startup(fmt::format("failed to spawn thread: {}", os_error_text(error.code().value())));
  }

  auto application = Gtk::Application::create(kApplicationId);
  connect_activate(application,
                   ActivationContext{
                       .command_sender = std::move(command_sender),
                       .greeter_config = std::move(*config),
                       .user_list = std::move(*users),
                       .session_list = std::move(*sessions),
                       .event_receiver_slot = std::make_shared<std::optional<greetd::EventReceiver>>(
                           std::move(event_receiver)),
                   });
  application->run(argc, argv);
  return EXIT_SUCCESS;
}
