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
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app.hpp"
#include "config.hpp"
#include "config_check.hpp"
#include "greetd/worker.hpp"
#include "login/choice.hpp"
#include "power/logind.hpp"
#include "screen/renderer.hpp"
#include "screen/wallpaper_cache.hpp"
#include "screen_reader.hpp"
#include "session.hpp"
#include "state.hpp"
#include "support/channel.hpp"
#include "support/descendants.hpp"
#include "support/error.hpp"
#include "support/log.hpp"
#include "support/translation.hpp"
#include "ui/accounts.hpp"
#include "ui/icons.hpp"
#include "ui/pictures.hpp"
#include "ui/style.hpp"
#include "users.hpp"

namespace {

// The status for a broken process environment (no log sink, no thread).
constexpr int kAbnormalExit = 101;
// The status for arguments the greeter does not take.
constexpr int kUsageError = 2;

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
  // What the greeter starts and what that starts stay below it, even once
  // their parents are gone (a screen reader's helper that called setsid
  // and whose parent ended): the way out can then find and end them all.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Before any thread exists: the environment is not safe to change later.
  run_without_a_session_bus_when_there_is_none();
  orlune::ui::choose_theme();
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

// What the greeter reads before any window. Neither the configuration nor
// the account database can keep the window from showing: a fault in either
// falls back to built-in settings or an empty list (and the typed name),
// since a greeter that exits takes greetd and the whole graphical login
// with it. Only a session directory that cannot be read ends the process.
struct StartupFiles {
  orlune::LoadedConfig config;
  std::vector<orlune::LocalUser> users;
  std::vector<orlune::WaylandSession> sessions;
  orlune::RememberedLogins remembered;
  // The accounts that logged in here and are not local, before their
  // lookup.
  std::vector<orlune::LocalUser> directory_users;
};

// A directory's accounts (LDAP, Active Directory) are never enumerated:
// those that logged in on this screen are listed, from the state file, and
// looked up once the window shows.
std::vector<orlune::LocalUser> recent_directory_users(const orlune::GreeterConfig& config,
                                                      const orlune::RememberedLogins& remembered,
                                                      const std::vector<std::string>& local_names) {
  using namespace orlune;
  std::vector<LocalUser> users;
  if (!config.users.remember || !config.users.show_list) return users;
  for (const std::string& name :
       login::recent_directory_names(remembered, local_names, config.users.recent_limit)) {
    users.push_back(user_before_lookup(name, UserDiscoveryPaths{}));
  }
  return users;
}

orlune::Result<StartupFiles> read_startup_files() {
  using namespace orlune;
  LoadedConfig loaded = load_config();
  const GreeterConfig& config = loaded.config;
  LocalAccounts accounts = discover_local_accounts(UserDiscoveryPaths{}, config.users.listed);
  auto sessions = discover_wayland_sessions(config.session.default_session);
  if (!sessions) {
    return std::unexpected(sessions.error().context("failed to discover graphical sessions"));
  }
  // Only a greeter told to remember reads (or later writes) the state file.
  // A hidden account's name is never shown, not even as a remembered one.
  RememberedLogins remembered;
  if (config.users.remember) {
    remembered = without_logins_of(load_state(), config.users.listed.hidden);
  }
  std::vector<LocalUser> directory_users =
      recent_directory_users(config, remembered, accounts.names);
  return StartupFiles{std::move(loaded), std::move(accounts.listed), std::move(*sessions),
                      std::move(remembered), std::move(directory_users)};
}

std::shared_ptr<orlune::ScreenReader> configured_screen_reader(
    const orlune::GreeterConfig& config) {
  if (config.accessibility.screen_reader.empty()) return nullptr;
  return std::make_shared<orlune::ScreenReader>(config.accessibility.screen_reader);
}

// Ends whatever the greeter started that is still there: what a screen
// reader's helpers left behind, adopted by the greeter as their parents
// ended, and a picture decoder waiting for a request.
void end_what_is_left() {
  const orlune::EndedProcesses ended = orlune::end_processes(
      orlune::living_descendants(::getpid()), orlune::ScreenReader::kDefaultStopGrace);
  // A spare picture decoder is nearly always among them: nothing to tell
  // unless asked.
  if (ended.found > 0) {
    orlune::log::emit(orlune::log::Level::Debug, "orlune_greeter", "ended processes left behind",
                      {orlune::log::bare("count", std::to_string(ended.found)),
                       orlune::log::bare("killed", std::to_string(ended.killed))});
  }
}

// However the main loop ended, greetd must not be left holding a session
// under configuration: the next greeter could not log anyone in.
void say_farewell(const orlune::greetd::CommandSender& farewell_sender,
                  std::future<void>& worker_ended, orlune::ScreenReader* screen_reader) {
  const bool worker_told = farewell_sender.send(orlune::greetd::command::Shutdown{}).has_value();
  // greetd starts a session once its greeter has gone; the screen reader
  // and everything the greeter started must be gone before that, or it
  // would speak on into the session. It stops while the worker cancels.
  if (screen_reader != nullptr) screen_reader->stop();
  if (worker_told && worker_ended.wait_for(kWorkerFarewell) == std::future_status::timeout) {
    // greetd may be left holding this greeter's login.
    orlune::log::warn("orlune_greeter", "greetd worker did not finish before exit");
  }
  if (screen_reader != nullptr) screen_reader->wait_until_stopped();
  end_what_is_left();
}

// `--check-config [FILE]`, only ever the first argument: the file is
// checked and nothing else happens, not even the log. It never reaches
// GApplication, which would open a display and refuse an option it does
// not know. Absent when the greeter is to run.
std::optional<int> check_config_when_asked(int argc, char** argv) {
  constexpr std::string_view kOption = "--check-config";
  bool asked = false;
  for (int index = 1; index < argc; ++index) asked = asked || argv[index] == kOption;
  if (!asked) return std::nullopt;
  if (argv[1] != kOption || argc > 3) {
    std::fputs("usage: orlune-greeter --check-config [FILE]\n", stderr);
    return kUsageError;
  }
  const orlune::ConfigCheck check =
      orlune::check_config_file(argc == 3 ? argv[2] : std::string(orlune::kConfigPath));
  std::fputs(check.output.c_str(), stdout);
  std::fputs(check.errors.c_str(), stderr);
  return check.exit_status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orlune;
  if (std::optional<int> checked = check_config_when_asked(argc, argv)) return *checked;
  prepare_process();
  auto files = read_startup_files();
  if (!files) return report_startup_failure(files.error());
  const bool configuration_faulty = !files->config.faults.empty();
  GreeterConfig& config = files->config.config;
  std::shared_ptr<ScreenReader> screen_reader = configured_screen_reader(config);

  // Before the worker thread exists: choosing cairo here may change GDK_DEBUG.
  std::optional<screen::RendererChoice> early_renderer = screen::choose_renderer_before_display();

  auto [command_sender, command_receiver] = make_channel<greetd::WorkerCommand>();
  auto [event_sender, event_receiver] = make_channel<greetd::WorkerEvent>();
  std::future<void> worker_ended =
      start_worker(std::move(command_receiver), std::move(event_sender));
  const greetd::CommandSender farewell_sender = command_sender;

  // Before the configuration moves into the window.
  ui::AccountLookup account_lookup =
      ui::helper_account_lookup(UserDiscoveryPaths{}, config.users.listed);
  auto application = Gtk::Application::create(kApplicationId);
  ui::use_built_in_icons_once_display_opens();
  screen::use_renderer(*application, std::move(early_renderer));
  quit_on_termination_signals(*application);
  // The spare picture decoder starts once the first frame is painted.
  ui::HeldPictureDecoder pictures = ui::confined_picture_decoder_held(config.users.picture_formats);
  connect_activate(
      *application,
      ui::LoginSetup{
          .config = std::move(config),
          .configuration_faulty = configuration_faulty,
          .users = std::move(files->users),
          .sessions = std::move(files->sessions),
          .remembered = std::move(files->remembered),
          .state_path = std::string(kStatePath),
          .picture_decoder = std::move(pictures.decoder),
          .screen_reader = screen_reader,
          .logind_questions = [](auto answered) { power::ask_logind(std::move(answered)); },
          .command_sender = std::move(command_sender),
          .event_receiver = std::move(event_receiver),
          .directory_users = std::move(files->directory_users),
          .account_lookup = std::move(account_lookup),
          .wallpaper_cache_directory = std::string(screen::kWallpaperCacheDirectory),
          .after_first_frame = std::move(pictures.release_spares),
      });
  application->run(argc, argv);
  say_farewell(farewell_sender, worker_ended, screen_reader.get());
  return EXIT_SUCCESS;
}
