#include <fmt/format.h>

#include <glib-unix.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "app.hpp"
#include "config.hpp"
#include "greetd/worker.hpp"
#include "power/logind.hpp"
#include "screen/renderer.hpp"
#include "screen_reader.hpp"
#include "session.hpp"
#include "state.hpp"
#include "support/channel.hpp"
#include "support/error.hpp"
#include "support/log.hpp"
#include "support/translation.hpp"
#include "ui/pictures.hpp"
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
// there is none; the application then quietly runs unregistered.
//
// GTK's accessibility looks for the accessibility bus through the session
// bus and warns at every start when there is none. Without either bus no
// screen reader can reach the window, so accessibility is off, unless the
// accessibility bus was named directly or GTK_A11Y says otherwise.
void run_without_a_session_bus_when_there_is_none() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return;
  if (const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR")) {
    if (::access(fmt::format("{}/bus", runtime_dir).c_str(), F_OK) == 0) return;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  const char* accessibility_bus = std::getenv("AT_SPI_BUS_ADDRESS");
  if (accessibility_bus == nullptr || *accessibility_bus == '\0') {
    ::setenv("GTK_A11Y", "none", 0);
  }
}

// How long the greeter waits on its way out for the worker to cancel what
// greetd still holds. A greetd that does not answer cannot keep it longer.
constexpr std::chrono::seconds kWorkerFarewell{1};

[[noreturn]] void abort_startup(const std::string& message) {
  std::fputs(fmt::format("fatal: {}\n", message).c_str(), stderr);
  std::exit(kAbnormalExit);
}

// Runs the worker on a detached thread; the future is ready once it has
// ended, cancelling any exchange on its way out.
std::future<void> start_worker(orlune::greetd::CommandReceiver commands,
                               orlune::greetd::EventSender events) {
  std::promise<void> ended;
  std::future<void> worker_ended = ended.get_future();
  try {
    std::thread worker([commands = std::move(commands), events = std::move(events),
                        ended = std::move(ended)]() mutable {
      orlune::greetd::run_greetd_worker(std::move(commands), std::move(events));
      ended.set_value();
    });
    worker.detach();
  } catch (const std::system_error& error) {
    abort_startup(
        fmt::format("failed to spawn thread: {}", orlune::os_error_text(error.code().value())));
  }
  return worker_ended;
}

// SIGTERM and SIGINT end the main loop like a closed window, so the way out
// is the same for all of them.
void quit_on_termination_signals(Gtk::Application& application) {
  const auto quit = [](gpointer running) -> gboolean {
    g_application_quit(G_APPLICATION(running));
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, quit, application.gobj());
  g_unix_signal_add(SIGINT, quit, application.gobj());
}

// Everything before the log: no core dumps, the environment, the locale.
void prepare_process() {
  // No core dumps and no same-user ptrace: the process holds passwords.
  ::prctl(PR_SET_DUMPABLE, 0);
  // Before any thread exists: the environment is not safe to change later.
  run_without_a_session_bus_when_there_is_none();
  // A log line to a closed standard output is dropped, not a reason to die
  // between an authentication and its session start.
  std::signal(SIGPIPE, SIG_IGN);
  // The installed catalogues; the log stays in English whatever the locale.
  orlune::use_environment_locale(ORLUNE_LOCALE_DIR);
  if (!orlune::log::install(orlune::log::filter_from_environment(),
                            orlune::log::colour_from_environment())) {
    abort_startup("Unable to install global subscriber");
  }
}

// What the greeter reads before any window: a failure of the first three
// ends the process with the error report.
struct StartupFiles {
  orlune::GreeterConfig config;
  std::vector<orlune::LocalUser> users;
  std::vector<orlune::WaylandSession> sessions;
  orlune::RememberedLogins remembered;
};

orlune::Result<StartupFiles> read_startup_files() {
  using namespace orlune;
  auto config = load_config();
  if (!config)
    return std::unexpected(config.error().context("failed to load greeter configuration"));
  auto users = discover_local_users(config->users.listed);
  if (!users) return std::unexpected(users.error().context("failed to discover local users"));
  auto sessions = discover_wayland_sessions(config->session.default_session);
  if (!sessions) {
    return std::unexpected(sessions.error().context("failed to discover graphical sessions"));
  }
  // Only a greeter told to remember reads (or later writes) the state file.
  // A hidden account's name is never shown, not even as a remembered one.
  RememberedLogins remembered;
  if (config->users.remember) {
    remembered = without_logins_of(load_state(), config->users.listed.hidden);
  }
  return StartupFiles{std::move(*config), std::move(*users), std::move(*sessions),
                      std::move(remembered)};
}

std::shared_ptr<orlune::ScreenReader> configured_screen_reader(
    const orlune::GreeterConfig& config) {
  if (config.accessibility.screen_reader.empty()) return nullptr;
  return std::make_shared<orlune::ScreenReader>(config.accessibility.screen_reader);
}

// However the main loop ended, greetd must not be left holding a session
// under configuration: the next greeter could not log anyone in.
void say_farewell(const orlune::greetd::CommandSender& farewell_sender,
                  std::future<void>& worker_ended, orlune::ScreenReader* screen_reader) {
  const bool worker_told = farewell_sender.send(orlune::greetd::command::Shutdown{}).has_value();
  // greetd starts a session once its greeter has gone; the screen reader
  // must be gone before that, or it would speak on into the session.
  if (screen_reader != nullptr) screen_reader->stop();
  if (worker_told && worker_ended.wait_for(kWorkerFarewell) == std::future_status::timeout) {
    // greetd may be left holding this greeter's login.
    orlune::log::warn("orlune_greeter", "greetd worker did not finish before exit");
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orlune;
  prepare_process();
  auto files = read_startup_files();
  if (!files) return report_startup_failure(files.error());
  std::shared_ptr<ScreenReader> screen_reader = configured_screen_reader(files->config);

  // Before the worker thread exists: choosing cairo here may change GDK_DEBUG.
  std::optional<screen::RendererChoice> early_renderer = screen::choose_renderer_before_display();

  auto [command_sender, command_receiver] = make_channel<greetd::WorkerCommand>();
  auto [event_sender, event_receiver] = make_channel<greetd::WorkerEvent>();
  std::future<void> worker_ended =
      start_worker(std::move(command_receiver), std::move(event_sender));
  const greetd::CommandSender farewell_sender = command_sender;

  auto application = Gtk::Application::create(kApplicationId);
  screen::use_renderer(*application, std::move(early_renderer));
  quit_on_termination_signals(*application);
  connect_activate(
      *application,
      ui::LoginSetup{
          .config = std::move(files->config),
          .users = std::move(files->users),
          .sessions = std::move(files->sessions),
          .remembered = std::move(files->remembered),
          .state_path = std::string(kStatePath),
          .picture_decoder = ui::confined_picture_decoder(),
          .screen_reader = screen_reader,
          .logind_questions = [](auto answered) { power::ask_logind(std::move(answered)); },
          .command_sender = std::move(command_sender),
          .event_receiver = std::move(event_receiver),
      });
  application->run(argc, argv);
  say_farewell(farewell_sender, worker_ended, screen_reader.get());
  return EXIT_SUCCESS;
}
