#include <fmt/format.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app.hpp"
#include "config.hpp"
#include "greetd/worker.hpp"
#include "session.hpp"
#include "state.hpp"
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

// Under greetd there is no session bus. Left alone, GApplication would then
// run dbus-launch, which starts a session bus daemon that outlives the
// greeter, and pay for it at every start. Without a bus to find, tell GLib
// there is none; the application then simply runs unregistered.
void disable_session_bus_autolaunch() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return;
  if (const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR")) {
    if (::access(fmt::format("{}/bus", runtime_dir).c_str(), F_OK) == 0) return;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
}

[[noreturn]] void abort_startup(const std::string& message) {
  std::fputs(fmt::format("fatal: {}\n", message).c_str(), stderr);
  std::exit(kAbnormalExit);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orlune;

  // Before any thread exists: the environment is not safe to change later.
  disable_session_bus_autolaunch();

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

  // Only a greeter told to remember reads (or later writes) the state file.
  std::optional<RememberedLogin> remembered_login;
  if (config->users.remember) remembered_login = load_state();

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
  connect_activate(
      application,
      ActivationContext{
          .command_sender = std::move(command_sender),
          .greeter_config = std::move(*config),
          .user_list = std::move(*users),
          .session_list = std::move(*sessions),
          .event_receiver_slot =
              std::make_shared<std::optional<greetd::EventReceiver>>(std::move(event_receiver)),
          .remembered_login = std::move(remembered_login),
      });
  application->run(argc, argv);
  return EXIT_SUCCESS;
}
