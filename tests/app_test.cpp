// Black-box tests of the real binary's startup: the configuration step, the
// error report and the log lines. The binary runs in a private mount
// namespace where /etc/orlune holds the test's file; nothing on the machine
// changes. Without a display GTK stops the process after the steps tested
// here, so no window is involved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <future>

#include "app.hpp"
#include "support/gtk_harness.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

using testing::normalised_log_lines;
using testing::ProcessResult;

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::running_as_root()) GTEST_SKIP() << "needs root for a private mount namespace";
  }

  ProcessResult run(std::vector<std::string> sandbox_options,
                    std::vector<std::string> environment = {"NO_COLOR=1"}) {
    std::vector<std::string> argv = {testing::sandbox_script()};
    argv.insert(argv.end(), sandbox_options.begin(), sandbox_options.end());
    argv.push_back("--");
    argv.push_back(testing::greeter_binary());
    testing::ProcessOptions options;
    options.environment = {"DISPLAY", "WAYLAND_DISPLAY", "ORLUNE_LOG"};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return testing::run_process(argv, options);
  }

  ProcessResult run_with_config(std::string_view content) {
    const auto file = directory.write("greeter.toml", content);
    return run({"--put", "/etc/orlune/greeter.toml", file.string()});
  }

  testing::TempDir directory;
};

TEST_F(Startup, MissingConfigurationLogsTheDefaultsLine) {
  const ProcessResult result = run({"--remove", "/etc/orlune"});
  const auto lines = normalised_log_lines(result.standard_output);
  ASSERT_FALSE(lines.empty()) << result.standard_error;
  EXPECT_EQ(lines.front(),
            "TS  INFO configuration not found, using defaults path=\"/etc/orlune/greeter.toml\"");
  EXPECT_EQ(result.standard_error.find("Error:"), std::string::npos);
}

TEST_F(Startup, ValidConfigurationIsLoaded) {
  const ProcessResult result = run_with_config("[appearance]\nshow_clock = false\n");
  const auto lines = normalised_log_lines(result.standard_output);
  ASSERT_FALSE(lines.empty()) << result.standard_error;
  EXPECT_EQ(lines.front(), "TS  INFO configuration loaded path=\"/etc/orlune/greeter.toml\"");
}

// A configuration file at fault never stops the start: one ERROR says
// where and what, the rest of the start follows (here until GTK finds no
// display), and no startup report is printed.
TEST_F(Startup, ConfigurationFaultsAreLoggedAndTheStartGoesOn) {
  struct Case {
    const char* name;
    std::string content;
    std::string error;
  };
  std::filesystem::create_directory(directory.path() / "as-directory");
  const std::string at = "path=\"/etc/orlune/greeter.toml\"";
  const Case cases[] = {
      {"type", "[appearance]\nshow_clock = \"yes\"\n",
       "TS ERROR configuration error, the key takes its built-in value " + at +
           " key=\"appearance.show_clock\" line=2 column=14 error=\"invalid type: string "
           "\\\"yes\\\", expected a boolean\""},
      {"syntax", "[appearance\n",
       "TS ERROR configuration does not parse, using the built-in settings " + at +
           " line=1 column=12 error=\"Error while parsing table header: expected ']', saw "
           "'\\\\n'\""},
      {"not_utf8", "# caf\xe9\n",
       "TS ERROR configuration does not parse, using the built-in settings " + at +
           " line=1 column=5 error=\"Encountered invalid utf-8 sequence\""},
      {"directory", "",
       "TS ERROR could not read configuration, using the built-in settings " + at +
           " error=Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = c.content.empty()
                                   ? (directory.path() / "as-directory").string()
                                   : directory.write("greeter.toml", c.content).string();
    const ProcessResult result = run({"--put", "/etc/orlune/greeter.toml", source});
    EXPECT_EQ(result.standard_error.find("Error:"), std::string::npos) << result.standard_error;
    const auto lines = normalised_log_lines(result.standard_output);
    ASSERT_FALSE(lines.empty()) << result.standard_error;
    EXPECT_EQ(lines.front(), c.error);
    EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith("TS  INFO wayland sessions "
                                                                 "discovered")));
  }
}

// journald keeps a line holding escape bytes as binary data, so colour is
// for a person at a terminal only, and the line is otherwise the same.
TEST_F(Startup, LogLinesAreColouredOnlyOnATerminalWithoutNoColor) {
  using Output = testing::ProcessOptions::Output;
  struct Case {
    const char* name;
    Output output;
    const char* no_color;
    bool coloured;
  };
  const Case cases[] = {
      {"pipe", Output::Pipe, "NO_COLOR", false},
      {"pipe_no_color_empty", Output::Pipe, "NO_COLOR=", false},
      {"file", Output::File, "NO_COLOR", false},
      {"terminal", Output::Terminal, "NO_COLOR", true},
      {"terminal_no_color_empty", Output::Terminal, "NO_COLOR=", true},
      {"terminal_no_color", Output::Terminal, "NO_COLOR=1", false},
  };
  std::vector<std::string> plain_lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ProcessOptions options;
    options.environment = {"DISPLAY", "WAYLAND_DISPLAY", "ORLUNE_LOG", c.no_color};
    options.output = c.output;
    options.output_file = directory.path() / "log.txt";
    ProcessResult result = testing::run_process(
        {testing::sandbox_script(), "--remove", "/etc/orlune", "--", testing::greeter_binary()},
        options);
    std::string& output = result.standard_output;
    std::erase(output, '\r');
    ASSERT_NE(output.find("configuration not found, using defaults"), std::string::npos) << output;
    if (c.coloured) {
      EXPECT_NE(output.find("\x1b[32m INFO\x1b[0m"), std::string::npos) << output;
    } else {
      EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    }
    // Without its escapes a coloured line is byte for byte the plain one.
    if (plain_lines.empty()) plain_lines = normalised_log_lines(output);
    EXPECT_EQ(normalised_log_lines(output), plain_lines);
  }
}

TEST_F(Startup, LogFilterFromTheEnvironment) {
  const std::vector<std::string> sandbox = {"--remove", "/etc/orlune"};
  const ProcessResult quiet = run(sandbox, {"NO_COLOR=1", "ORLUNE_LOG=error"});
  EXPECT_EQ(quiet.standard_output.find("configuration not found"), std::string::npos);
  const ProcessResult fallback = run(sandbox, {"NO_COLOR=1", "ORLUNE_LOG=nonsense=loud"});
  EXPECT_NE(fallback.standard_output.find("configuration not found"), std::string::npos);
}

// Under greetd there is no session bus. GLib would then start one through
// dbus-launch at every start and leave it running; the greeter must not.
// And a healthy start says nothing on standard error: an administrator
// chasing a real problem reads those lines first.
TEST_F(Startup, HealthyStartWithoutASessionBusIsQuietAndStartsNoBus) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  const auto marker = directory.path() / "dbus-launch-ran";
  directory.write("bin/dbus-launch", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
  std::filesystem::permissions(directory.path() / "bin/dbus-launch",
                               std::filesystem::perms::owner_all);
  const auto passwd = directory.write("passwd", "alice:x:1000:1000:Alice:/home/alice:/bin/sh\n");
  const auto sessions = directory.path() / "sessions";
  directory.write("sessions/orlune.desktop", "[Desktop Entry]\nName=Orlune\nExec=/bin/true\n");

  testing::ProcessOptions options;
  options.environment = {"DBUS_SESSION_BUS_ADDRESS",
                         "XDG_RUNTIME_DIR",
                         "AT_SPI_BUS_ADDRESS",
                         "GTK_A11Y",
                         "WAYLAND_DISPLAY",
                         "GDK_BACKEND=x11",
                         "NO_COLOR",
                         "PATH=" + (directory.path() / "bin").string() + ":" + std::getenv("PATH")};
  options.timeout = std::chrono::seconds(90);
  auto running = std::async(std::launch::async, [&] {
    return testing::run_process(
        {testing::sandbox_script(), "--put", "/etc/passwd", passwd.string(), "--put",
         "/usr/share/wayland-sessions", sessions.string(), "--remove",
         "/usr/local/share/wayland-sessions", "--put", "/usr/share/backgrounds/orlune/default.png",
         std::string(ORLUNE_SOURCE_DIR "/data/backgrounds/default.png"), "--remove", "/etc/orlune",
         "--", testing::greeter_binary()},
        options);
  });
  // The window is shown after the stylesheet is in and the widgets are
  // realised, so whatever a start says has been said by then. The greeter
  // runs until it is stopped: SIGTERM ends it as a closed window would.
  testing::ProcessOptions search;
  search.timeout = std::chrono::seconds(60);
  const ProcessResult window = testing::run_process({"xdotool", "search", "--sync", "--onlyvisible",
                                                     "--name", "^Orlune Greeter$", "getwindowpid"},
                                                    search);
  const pid_t greeter = std::atoi(window.standard_output.c_str());
  if (greeter > 0) ::kill(greeter, SIGTERM);
  const ProcessResult result = running.get();
  ASSERT_GT(greeter, 0) << window.standard_error << result.standard_output << result.standard_error;
  EXPECT_EQ(result.exit_status, 0) << result.standard_output << result.standard_error;
  EXPECT_NE(result.standard_output.find("wayland sessions discovered count=1"), std::string::npos)
      << result.standard_output;
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(result.standard_output.find(" WARN "), std::string::npos) << result.standard_output;
  EXPECT_EQ(result.standard_output.find("ERROR"), std::string::npos) << result.standard_output;
  EXPECT_FALSE(std::filesystem::exists(marker)) << "dbus-launch was run";
}

// The activation handler on a real display: the first "activate" builds and
// shows the one window and hands it the event receiver; a second does
// nothing.
TEST(Activate, BuildsOneWindowAndIgnoresLaterActivations) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  Gtk::Application& application = testing::test_application();
  auto [event_sender, event_receiver] = make_channel<greetd::WorkerEvent>();
  ui::LoginSetup setup =
      testing::login_setup(testing::plain_config(), {testing::make_user("alice", "Alice")},
                           {testing::make_session("sway", "Sway")});
  setup.event_receiver = std::move(event_receiver);
  connect_activate(application, std::move(setup));
  const auto windows_before = application.get_windows().size();

  application.activate();
  ASSERT_EQ(application.get_windows().size(), windows_before + 1);
  Gtk::Window* window = application.get_windows().front();
  EXPECT_EQ(window->get_title(), "Orlune Greeter");
  EXPECT_TRUE(window->get_visible());

  application.activate();
  EXPECT_EQ(application.get_windows().size(), windows_before + 1);

  // The window's receiver is the one from the setup: the worker's end
  // still has a receiver.
  EXPECT_TRUE(event_sender.send(greetd::event::Ready{}).has_value());
  window->close();
  testing::run_pending_events();
}

}  // namespace
}  // namespace orlune
