#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/mock_logind.hpp"
#include "support/process.hpp"

// Runs the real greeter binary for end-to-end tests: on a private Xvfb,
// inside sandbox-run with fixed fixtures, under orlune-fake-greetd, driven by
// xdotool and watched through its output, screenshots and /proc. Failures to
// set the run up throw std::runtime_error with what is known.
namespace orlune::testing {

using namespace std::chrono_literals;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A whole X screen, 8-bit RGB, row by row.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::string rgb;
};

struct Rgb {
  int red = 0, green = 0, blue = 0;
};

// The colour at (x, y) of the shot.
Rgb pixel(const Screenshot& shot, int x, int y);
// How far apart two colours are: the sum of their channels' differences.
int distance(Rgb a, Rgb b);

// Pixels that differ between two shots of the same screen, inside `area`
// (the whole screen when absent).
int count_differing_pixels(const Screenshot& first, const Screenshot& second,
                           std::optional<Rect> area = std::nullopt);
// The smallest rectangle holding every differing pixel; absent when equal.
std::optional<Rect> difference_bounds(const Screenshot& first, const Screenshot& second);
// The smallest rectangle holding every point (x, y) of `area` for which
// `match` holds; absent when there is none.
std::optional<Rect> bounds_where(Rect area, const std::function<bool(int x, int y)>& match);

// Writes the shot as a PNG file, for looking at after a failure.
void save_png(const Screenshot& shot, const std::filesystem::path& file);

struct ScreenSize {
  int width = 1280;
  int height = 800;
};

// A private Xvfb (1280x800x24 unless told otherwise), stopped when dropped.
class XServer {
 public:
  // `open_access` disables X access control (-ac), for clients started by
  // someone else, such as greetd's greeter.
  explicit XServer(bool open_access = false, ScreenSize size = {});
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer();

  // ":N"
  const std::string& display() const { return display_; }
  Screenshot screenshot() const;
  // Runs xdotool on this display and returns what it printed.
  std::string xdotool(const std::vector<std::string>& arguments,
                      std::chrono::milliseconds timeout = 60s) const;
  // How many of those xdotool runs moved or pressed the pointer, for tests
  // that must get by with the keyboard alone.
  int pointer_commands() const { return pointer_commands_; }
  // Waits until two shots in a row are equal and returns the last.
  Screenshot settled_screenshot(std::chrono::milliseconds timeout = 30s) const;
  // Waits for a shot that differs from `before` inside `area`.
  std::optional<Screenshot> wait_for_change(const Screenshot& before, std::optional<Rect> area,
                                            std::chrono::milliseconds timeout = 30s) const;

 private:
  pid_t pid_ = -1;
  std::string display_;
  ScreenSize size_;
  mutable int pointer_commands_ = 0;
};

// The greeter's window on an X server, typed at with xdotool.
class GreeterScreen {
 public:
  // Waits for the window, then finds the password entry: its place depends
  // on fonts and theme, so it is measured (the entry has the focus from the
  // start, and a typed character shows where it draws). Unless `measure` is
  // false: then the window only gets the focus, and nothing is typed.
  explicit GreeterScreen(const XServer& x_server, std::chrono::milliseconds timeout = 60s,
                         bool measure = true);

  // The process that owns the window (_NET_WM_PID).
  pid_t window_pid() const;

  // Clicks into the password entry, giving it the keyboard focus.
  void focus_entry() const;
  void type(std::string_view text) const;
  // Key names separated by spaces, e.g. "ctrl+a BackSpace".
  void key(std::string_view keys) const;
  // focus_entry, type, Return.
  void submit(std::string_view text) const;
  // Where the entry's text goes on `shot`. The login panel is centred, so
  // a status line that wraps moves the entry: it is found again each time
  // from the panel's upper part (avatar, name, user list), which never
  // changes.
  Rect entry_area(const Screenshot& shot) const;
  // The same on the settled screen.
  Rect entry_area() const;

 private:
  void find_entry();

  const XServer& x_server_;
  std::string window_;
  // The entry's area when the window was found, and panel rows above it.
  Rect entry_area_{};
  Rect landmark_{};
  Screenshot first_screen_{};
};

struct GreeterRunOptions {
  // Options for orlune-fake-greetd before "--", e.g. {"--visible-prompt"}.
  std::vector<std::string> fake_greetd_arguments{};
  // A fake greetd script (see tools/fake_greetd/main.cpp); none when empty.
  std::string script{};
  // Changes to the greeter's environment, as for environment_with().
  std::vector<std::string> environment{};
  // More sandbox-run options, e.g. {"--put", DEST, SRC}.
  std::vector<std::string> sandbox_arguments{};
  // The greeter's standard output is a pipe whose reader has gone, as in
  // `orlune-greeter | true`; the exit status is still the greeter's.
  bool greeter_output_closed = false;
  // The text cursor blinks as it does by default, for a second after each
  // key (screens settle once it stops).
  bool cursor_blink = false;
  // More lines for the configuration's [appearance] table.
  std::string appearance{};
  // More files for the sandbox: each written to `path` with `content`.
  struct File {
    std::string path;
    std::string content;
  };
  std::vector<File> files{};
  // More fixtures copied in: {path in the sandbox, file to copy there},
  // e.g. alice's picture {"/home/alice/.face", ...}.
  std::vector<std::pair<std::string, std::string>> copied_files{};
  // The whole text of /etc/orlune/greeter.toml, replacing the default one
  // (and `appearance`) when not empty.
  std::string config{};
  // The X screen (for GDK_SCALE=2, twice the size in each direction).
  ScreenSize screen{};
  // /etc/passwd instead of the one with alice, when not empty.
  std::string passwd{};
  // TOML appended to the fixture configuration, whose last table is
  // [session]: keys of that table, then other tables.
  std::string extra_config{};
  // More session files beside orlune.desktop: file name and content.
  std::vector<std::pair<std::string, std::string>> extra_sessions{};
  // A directory mounted at /var/lib/orlune-greeter, so the remembered login
  // outlives the run; the greeter's own when empty.
  std::filesystem::path state_directory{};
  // The greeter runs under a session bus of its own (dbus-run-session) with
  // GTK's accessibility bridge on, so that its tree can be read through
  // AT-SPI (support/accessibility_tree.hpp). Other runs keep the bridge off.
  bool accessibility_bus = false;
  // The run types a character and erases it to find the password entry
  // (GreeterScreen). False: it types nothing, and the entry's place is not
  // known (focus_entry, submit and entry_area cannot be used); for a run
  // that must not be touched before the test touches it.
  bool measure_entry = true;
  // A logind (python-dbusmock's, on a private bus given to the greeter as
  // its system bus) for the run; none when absent, as on a machine without
  // one, where the power button hides.
  std::optional<MockLogindOptions> logind{};
};

// The programs a run starts; other copies for an account that cannot
// reach the build tree.
struct GreeterBinaries {
  std::string greeter = greeter_binary();
  std::string fake_greetd = ORLUNE_FAKE_GREETD_BINARY;
};

// How a run starts the greeter: sandbox-run with the run's fixtures (its
// options, without the closing "--"), and the command that runs the greeter
// under the fake greetd, to be run inside it. Writes the fixtures into
// `work`, and the GTK settings to `work`/config, the XDG_CONFIG_HOME for the
// greeter.
struct GreeterCommand {
  std::vector<std::string> sandbox;
  std::vector<std::string> greeter;
};
GreeterCommand prepare_greeter_command(const TempDir& work, const GreeterRunOptions& options,
                                       const GreeterBinaries& binaries = {});

// One run of the greeter. Every run sees the same fixtures: one login user,
// alice ("Alice Liddell"), and one session, "orlune", whose command is
// /bin/true --orlune-session; the clock is hidden. The fake greetd takes the
// password "demo" unless told otherwise.
class GreeterRun {
 public:
  // Starts everything and returns once the window is drawn and the point of
  // the password entry is known.
  explicit GreeterRun(GreeterRunOptions options = {});
  GreeterRun(const GreeterRun&) = delete;
  GreeterRun& operator=(const GreeterRun&) = delete;
  // Kills the whole run (its process group) and the X server.
  ~GreeterRun();

  pid_t greeter_pid() const { return greeter_pid_; }
  // The run's logind; null without one.
  const MockLogind* logind() const { return logind_.get(); }
  // The fake greetd: the root of the run's process group.
  pid_t fake_greetd_pid() const { return root_pid_; }
  const XServer& x_server() const { return *x_server_; }

  // Standard output (the greeter's log and the fake greetd's transcript
  // lines "request: ..." and "session: ...") and standard error so far.
  std::string output() const;
  std::string standard_error() const;
  int count_in_output(std::string_view text) const;
  // The fake greetd's "request: " lines so far, without that prefix.
  std::vector<std::string> greetd_requests() const;
  // Waits until `text` occurs at least `count` times in the output.
  // Returns false on the deadline or when the run ended first.
  bool wait_for_output(std::string_view text, int count = 1,
                       std::chrono::milliseconds timeout = 60s) const;

  // The window, as a user would use it.
  const GreeterScreen& screen() const { return *screen_; }
  void focus_entry() const { screen_->focus_entry(); }
  void type(std::string_view text) const { screen_->type(text); }
  void key(std::string_view keys) const { screen_->key(keys); }
  void submit(std::string_view text) const { screen_->submit(text); }
  Rect entry_area(const Screenshot& shot) const { return screen_->entry_area(shot); }
  Rect entry_area() const { return screen_->entry_area(); }

  // True while the greeter process exists and is not a zombie.
  bool greeter_alive() const;
  // The exit status of the run (the greeter's, passed on by the fake greetd).
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = 60s);
  // Lets every stalled connection of the fake greetd close (SIGUSR1).
  void release_stalled_greetd() const;
  // GREETD_SOCK as the greeter sees it.
  std::string greetd_socket_path() const;
  // A variable of the greeter's environment; empty when it has none.
  std::string greeter_environment(std::string_view name) const;
  // A "Name:  value kB" line of /proc/PID/status, in KiB; -1 when missing.
  long status_kib(std::string_view field) const;

 private:
  TempDir work_;
  std::unique_ptr<XServer> x_server_;
  std::unique_ptr<MockLogind> logind_;
  pid_t root_pid_ = -1;
  bool reaped_ = false;
  int exit_status_ = -1;
  pid_t greeter_pid_ = -1;
  std::optional<GreeterScreen> screen_;
};

// The count of non-overlapping occurrences of `needle` in the file.
long count_in_file(const std::filesystem::path& file, std::string_view needle);
}  // namespace orlune::testing
