/*
 * Runs the greeter in a sandbox on its own Xvfb display and lets a test drive and watch it.
 * prepare_greeter_command writes the fixtures and builds the command line; GreeterRun starts the X
 * server, spawns the command in its own process group with its output going to files, and then has
 * GreeterScreen find the window and, if asked, the password entry. After that, input goes through
 * xdotool, drawing is observed by comparing screenshots, and logs are read back from the files.
 * The root process is reaped once, by wait_for_exit or else by the destructor.
 */
#include "support/greeter_run.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/fd.hpp"

extern char** environ;

namespace orlune::testing {

namespace {

// Trims the end only. Newlines between several window ids survive, and GreeterScreen cuts at the
// first of them.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

constexpr std::string_view kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "alice:x:1000:1000:Alice Liddell,,,:/home/alice:/bin/bash\n";
// The clock would change the screen every minute; screenshots compare
// regions over time, so it stays hidden.
constexpr std::string_view kGreeterAppearance = "[appearance]\nshow_clock = false\n";
constexpr std::string_view kGreeterSession = "[session]\ndefault = \"orlune\"\n";
constexpr std::string_view kSessionFile =
    "[Desktop Entry]\nName=Orlune Test Session\nExec=/bin/true --orlune-session\n";
// A blinking cursor and animations would make two shots of a still window
// differ.
constexpr std::string_view kGtkSettings =
    "[Settings]\ngtk-cursor-blink=false\ngtk-enable-animations=false\n";
// With a timeout of one second the cursor stops blinking soon after the last input, so two equal
// shots can still be had.
constexpr std::string_view kGtkSettingsBlinking =
    "[Settings]\ngtk-cursor-blink=true\ngtk-cursor-blink-timeout=1\ngtk-enable-animations=false\n";

}  // namespace

void save_png(const Screenshot& shot, const std::filesystem::path& file) {
  ProcessOptions options;
  // Raw pixels carry no header, so the size and depth must be given on the command line; the
  // file's extension picks the output format.
  options.standard_input = shot.rgb;
  run_process({"convert", "-size", std::to_string(shot.width) + "x" + std::to_string(shot.height),
               "-depth", "8", "rgb:-", file.string()},
              options);
}

// Returns once the server has reported its display number, or throws after about 30 seconds
// without one.
XServer::XServer(bool open_access, ScreenSize size) : size_(size) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  UniqueFd read_end(ready[0]);
  UniqueFd write_end(ready[1]);
  // -displayfd: the server picks a free display and writes its number to
  // the descriptor once it accepts connections.
  std::vector<std::string> argv = {
      "Xvfb",      "-displayfd", "3",
      "-screen",   "0",          fmt::format("{}x{}x24", size.width, size.height),
      "-nolisten", "tcp",        "-noreset"};
  if (open_access) argv.push_back("-ac");
  const int null_output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  UniqueFd quiet(null_output);
  // The server is told to write to descriptor 3, so the end passed as `inherited` has to appear in
  // the child under that number.
  pid_ = spawn_in_own_group({.argv = argv,
                             .environment = environment_with({}),
                             .standard_output = quiet.get(),
                             .standard_error = quiet.get(),
                             .inherited = write_end.get()});
  // While this process held a write end too, a server that died would never show as end of file,
  // and the loop below would wait out its whole deadline.
  write_end.reset();
  std::string number;
  pollfd waiting{read_end.get(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // A timeout or an interrupted call only leads back to the deadline check, which is therefore
    // overrun by a second at most.
    if (::poll(&waiting, 1, 1000) <= 0) continue;
    char buffer[16];
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  // The number may arrive in pieces; only its newline proves it complete, so "9" without one is
  // not taken for a display.
  if (number.find('\n') == std::string::npos) {
    // The destructor does not run when the constructor throws, so the server has to be ended here.
    kill_group_and_reap(pid_);
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + trimmed(number);
}

XServer::~XServer() { kill_group_and_reap(pid_); }

Screenshot XServer::screenshot() const {
  ProcessOptions options;
  options.environment = {"DISPLAY=" + display_};
  ProcessResult shot = run_process({"import", "-window", "root", "-depth", "8", "rgb:-"}, options);
  Screenshot result{size_.width, size_.height, std::move(shot.standard_output)};
  // Pixel offsets elsewhere are computed from width and height, so a short picture must not get
  // out: a 640x480 screen has to give exactly 921600 bytes.
  if (shot.exit_status != 0 ||
      result.rgb.size() != static_cast<std::size_t>(size_.width) * size_.height * 3u) {
    throw std::runtime_error("screenshot failed: " + shot.standard_error);
  }
  return result;
}

// Throws with the command and its error text on a non-zero exit, so callers need not check for
// failure.
std::string XServer::xdotool(const std::vector<std::string>& arguments,
                             std::chrono::milliseconds timeout) const {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Commands chain ("mousemove X Y click 1"); typed text is not a command.
  for (const std::string& word : arguments) {
    // Only the first word decides whether this is typing: in {"type", "click"} the second word is
    // text. A chain such as "mousemove 5 9 click 1" counts once, because the loop stops at its
    // first pointer word. The count goes up before the command runs, whether or not it then
    // succeeds.
    if (arguments.front() == "type") break;
    if (word.starts_with("mouse") || word == "click") {
      ++pointer_commands_;
      break;
    }
  }
  ProcessOptions options;
  options.environment = {"DISPLAY=" + display_};
  options.timeout = timeout;
  ProcessResult result = run_process(argv, options);
  if (result.exit_status != 0) {
    std::string command;
    for (const auto& word : argv) command += word + " ";
    throw std::runtime_error(command + "failed: " + result.standard_error);
  }
  return result.standard_output;
}

// Settled means that two shots in a row, at least 150 ms apart, have no differing pixel. Each shot
// is compared with the one just before it, not with the first.
Screenshot XServer::settled_screenshot(std::chrono::milliseconds timeout) const {
  Screenshot last = screenshot();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(150ms);
    Screenshot next = screenshot();
    if (count_differing_pixels(last, next) == 0) return next;
    last = std::move(next);
  }
  throw std::runtime_error("the screen did not settle");
}

// Gives the first shot that differs from `before`, which may catch the screen halfway through a
// change; a caller who needs the final picture takes a settled shot afterwards, as find_entry
// does. Empty when nothing changed in time.
std::optional<Screenshot> XServer::wait_for_change(const Screenshot& before,
                                                   std::optional<Rect> area,
                                                   std::chrono::milliseconds timeout) const {
  std::optional<Screenshot> changed;
  poll_until(
      [&] {
        Screenshot now = screenshot();
        if (count_differing_pixels(before, now, area) == 0) return false;
        changed = std::move(now);
        return true;
      },
      timeout, 100ms);
  return changed;
}

GreeterScreen::GreeterScreen(const XServer& x_server, std::chrono::milliseconds timeout,
                             bool measure)
    : x_server_(x_server) {
  // Only a mapped window takes the focus: a slow start (GL on a busy
  // machine) names its window well before it maps it.
  window_ = trimmed(x_server_.xdotool(
      {"search", "--sync", "--onlyvisible", "--name", "^Orlune Greeter$"}, timeout));
  // Several matching windows come one to a line; the first is used.
  if (auto newline = window_.find('\n'); newline != std::string::npos) window_.resize(newline);
  // Without measuring, the entry's place and the landmark are never set, so entry_area,
  // focus_entry and submit are not to be used on such a screen.
  if (!measure) {
    x_server_.xdotool({"windowfocus", "--sync", window_});
    return;
  }
  find_entry();
}

pid_t GreeterScreen::window_pid() const {
  // std::stoi stops at the newline that ends the answer.
  return std::stoi(x_server_.xdotool({"getwindowpid", window_}));
}

// Finds the entry by its effect: types a character, erases it and takes the pixels that differ
// between the two settled shots as the character's cell. The keyboard must already be in the
// entry, since nothing is clicked here, and the entry is left empty again.
void GreeterScreen::find_entry() {
  x_server_.xdotool({"windowfocus", "--sync", window_});
  // A shown clock may turn to the next minute between two shots; the
  // typed character's cell is far smaller than the changes that makes.
  constexpr int kTallestCharacterCell = 60;
  std::optional<Rect> bounds;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const Screenshot focused = x_server_.settled_screenshot();
    type("x");
    if (!x_server_.wait_for_change(focused, std::nullopt)) {
      throw std::runtime_error("typing into the password entry changed nothing");
    }
    // Both shots settled: whatever else the first frames changed (the focus
    // arriving, the window going full screen) is in both.
    const Screenshot typed = x_server_.settled_screenshot();
    key("BackSpace");
    first_screen_ = x_server_.settled_screenshot();
    // Compared with the shot after the erasing and not with `focused`, which may predate changes
    // that came with the first keystroke. first_screen_ also serves as the reference in which
    // entry_area looks up the landmark.
    bounds = difference_bounds(first_screen_, typed);
    if (!bounds) throw std::runtime_error("the typed character left no trace");
    // A difference taller than a character means something else changed between the shots, so the
    // typing is repeated.
    if (bounds->height <= kTallestCharacterCell) break;
  }
  // The typed character's cell: widen it to a band across the entry's text.
  entry_area_ = Rect{bounds->x, bounds->y - 4, 200, bounds->height + 8};
  // The avatar and the display name, well above the entry: the user list
  // and the prompt line between them change while a login runs.
  landmark_ = Rect{entry_area_.x - 40, entry_area_.y - 250, 360, 110};
  // The landmark begins 254 pixels above the typed cell, 4 for the band's margin and 250 more: a
  // cell at y 240 would put it at -14.
  if (landmark_.y < 0) throw std::runtime_error("the entry is too close to the top");
}

// Finds how far the login panel has moved up or down since find_entry, and moves the entry's area
// by as much. The landmark's pixels from first_screen_ are looked for at shifts 0, -1, 1, -2, 2
// and so on up to 200 either way, so the nearest match wins. Sideways movement is not searched,
// and `shot` must be as wide as first_screen_, because its width serves for the offsets in both.
Rect GreeterScreen::entry_area(const Screenshot& shot) const {
  constexpr int kLargestShift = 200;
  for (int distance = 0; distance <= kLargestShift; ++distance) {
    for (int shift : {-distance, distance}) {
      // Keeps the shifted landmark wholly inside the shot; the row offsets below would otherwise
      // wrap below zero or run past the pixels.
      if (landmark_.y + shift < 0 || landmark_.y + landmark_.height + shift > shot.height) {
        continue;
      }
      bool same = true;
      for (int row = 0; row < landmark_.height && same; ++row) {
        const std::size_t width = static_cast<std::size_t>(landmark_.width) * 3;
        const std::size_t from =
            (static_cast<std::size_t>(landmark_.y + row) * shot.width + landmark_.x) * 3;
        const std::size_t to =
            (static_cast<std::size_t>(landmark_.y + row + shift) * shot.width + landmark_.x) * 3;
        // The match is exact: one differing byte rejects the shift, and `same` then ends the loop
        // over the rows.
        same = first_screen_.rgb.compare(from, width, shot.rgb, to, width) == 0;
      }
      if (same)
        return Rect{entry_area_.x, entry_area_.y + shift, entry_area_.width, entry_area_.height};
    }
  }
  throw std::runtime_error("the login panel is not on the screen");
}

Rect GreeterScreen::entry_area() const { return entry_area(x_server_.settled_screenshot()); }

// Looks the entry up afresh on each call, because the panel may have moved since the last one. For
// an area at y 396 with height 28, the click lands at y 410.
void GreeterScreen::focus_entry() const {
  const Rect entry = entry_area();
  const int x = entry.x + 4;
  const int y = entry.y + entry.height / 2;
  x_server_.xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

// The keys go to whatever holds the focus; nothing here moves it to the entry.
void GreeterScreen::type(std::string_view text) const {
  x_server_.xdotool({"type", "--delay", "30", std::string(text)});
}

// Splits at whitespace, one keystroke per word: "ctrl+a BackSpace" selects all and then deletes,
// while the plus sign keeps a chord together.
void GreeterScreen::key(std::string_view keys) const {
  std::vector<std::string> arguments = {"key", "--delay", "30"};
  std::istringstream names{std::string(keys)};
  for (std::string name; names >> name;) arguments.push_back(name);
  x_server_.xdotool(arguments);
}

void GreeterScreen::submit(std::string_view text) const {
  // Events from the worker are drawn a frame after they are logged:
  // focus_entry lets the form settle, so the click does not land on an
  // entry about to change.
  focus_entry();
  type(text);
  key("Return");
}

// Writes files under `work` and builds two argument lists, but starts nothing. The arguments name
// those files, so `work` must outlive the run. The caller joins the two lists with a "--".
GreeterCommand prepare_greeter_command(const TempDir& work, const GreeterRunOptions& options,
                                       const GreeterBinaries& binaries) {
  const auto passwd =
      work.write("fixtures/passwd", options.passwd.empty() ? kPasswd : options.passwd);
  // A full config replaces everything, and `appearance` and `extra_config` are then ignored.
  // Otherwise `appearance` continues the [appearance] table and `extra_config` the [session]
  // table, so bare keys in them belong there until they open a table of their own.
  const auto config = work.write("fixtures/greeter.toml",
                                 !options.config.empty()
                                     ? options.config
                                     : std::string(kGreeterAppearance) + options.appearance + "\n" +
                                           std::string(kGreeterSession) + options.extra_config);
  work.write("fixtures/sessions/orlune.desktop", kSessionFile);
  for (const auto& [name, content] : options.extra_sessions) {
    work.write("fixtures/sessions/" + name, content);
  }
  work.write("config/gtk-4.0/settings.ini",
             options.cursor_blink ? kGtkSettingsBlinking : kGtkSettings);

  GreeterCommand command;
  command.sandbox = {sandbox_script(),
                     "--put",
                     "/etc/passwd",
                     passwd.string(),
                     "--put",
                     "/etc/orlune/greeter.toml",
                     config.string(),
                     "--put",
                     "/usr/share/wayland-sessions",
                     (work.path() / "fixtures/sessions").string(),
                     "--remove",
                     "/usr/local/share/wayland-sessions",
                     "--remove",
                     "/var/lib/AccountsService"};
  auto& sandbox = command.sandbox;
  // The test's own sandbox options go right behind the script's path, ahead of the fixed ones; the
  // additions below go to the end.
  sandbox.insert(sandbox.begin() + 1, options.sandbox_arguments.begin(),
                 options.sandbox_arguments.end());
  for (const auto& [destination, source] : options.copied_files) {
    sandbox.insert(sandbox.end(), {"--put", destination, source});
  }
  if (!options.state_directory.empty()) {
    sandbox.insert(sandbox.end(),
                   {"--bind", "/var/lib/orlune-greeter", options.state_directory.string()});
  }
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    // Named by index, since two destinations may share a file name: /etc/a/x and /etc/b/x are
    // written as 0 and 1.
    const auto source = work.write("fixtures/files/" + std::to_string(i), options.files[i].content);
    sandbox.insert(sandbox.end(), {"--put", options.files[i].path, source.string()});
  }

  auto& greeter = command.greeter;
  greeter.push_back(binaries.fake_greetd);
  greeter.insert(greeter.end(), options.fake_greetd_arguments.begin(),
                 options.fake_greetd_arguments.end());
  if (!options.script.empty()) {
    greeter.push_back("--script");
    greeter.push_back(work.write("fixtures/script", options.script).string());
  }
  // Ends the fake greetd's own arguments; what follows is the command line for the greeter.
  greeter.push_back("--");
  // With pipefail the shell exits with the status of the left side of the pipe and not with the
  // success of `true`. bash takes the argument after the script as $0.
  if (options.greeter_output_closed) {
    // `true` ends at once, so every later log line meets a closed pipe.
    greeter.insert(greeter.end(), {"/bin/bash", "-c", "set -o pipefail; \"$0\" | true"});
  }
  // The bus and what at-spi2-core starts on it end with the greeter, whose
  // exit status dbus-run-session passes on.
  if (options.accessibility_bus) greeter.insert(greeter.end(), {"dbus-run-session", "--"});
  greeter.push_back(binaries.greeter);
  return command;
}

// Returns when the greeter's window is visible and, with measure_entry, its entry has been found.
// The X server comes first because the child's environment needs its display number.
GreeterRun::GreeterRun(GreeterRunOptions options)
    : x_server_(std::make_unique<XServer>(false, options.screen)) {
  GreeterCommand command = prepare_greeter_command(work_, options);
  std::vector<std::string> argv = std::move(command.sandbox);
  argv.push_back("--");
  argv.insert(argv.end(), command.greeter.begin(), command.greeter.end());
  // Files instead of pipes: nobody has to drain them while the greeter runs, and every query can
  // read them again from the start.
  const auto output_path = work_.path() / "output.txt";
  const auto error_path = work_.path() / "error.txt";

  UniqueFd output(::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  UniqueFd error(::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!output || !error) throw std::runtime_error("cannot create the output files");
  std::vector<std::string> environment = {"DISPLAY=" + x_server_->display(),
                                          "GDK_BACKEND=x11",
                                          "NO_COLOR=1",
                                          "NO_AT_BRIDGE=1",
                                          "GTK_A11Y=none",
                                          "XDG_CONFIG_HOME=" + (work_.path() / "config").string(),
                                          "WAYLAND_DISPLAY",
                                          "GREETD_SOCK",
                                          without_leak_detection()};
  if (options.accessibility_bus)
    environment.insert(environment.end(), {"NO_AT_BRIDGE", "GTK_A11Y"});
  // The mock must be up before the spawn, since its bus address can reach the greeter only through
  // the environment.
  if (options.logind) {
    logind_ = std::make_unique<MockLogind>(*options.logind);
    if (!logind_->ready()) throw std::runtime_error("the mock logind did not come up");
    environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + logind_->address());
  }
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  root_pid_ = spawn_in_own_group({.argv = argv,
                                  .environment = environment_with(environment),
                                  .standard_output = output.get(),
                                  .standard_error = error.get()});
  try {
    screen_.emplace(*x_server_, 60s, options.measure_entry);
    greeter_pid_ = screen_->window_pid();
  } catch (const std::runtime_error& failure) {
    // work_ is destroyed when the constructor throws, so the logs are copied into the message
    // while they can still be read.
    throw std::runtime_error(std::string(failure.what()) + "\noutput:\n" + this->output() +
                             "\nstandard error:\n" + standard_error());
  }
}

GreeterRun::~GreeterRun() {
  // After wait_for_exit the pid is no longer ours and may belong to another process, so it must
  // not be signalled again. Members outlive this body, so the greeter ends before its display
  // does.
  if (!reaped_) kill_group_and_reap(root_pid_);
}

std::string GreeterRun::output() const { return read_file(work_.path() / "output.txt"); }

std::string GreeterRun::standard_error() const { return read_file(work_.path() / "error.txt"); }

int GreeterRun::count_in_output(std::string_view text) const {
  return static_cast<int>(count_in_file(work_.path() / "output.txt", text));
}

// Gives what follows the prefix on each matching line, in the order logged. A last line still
// being written may come back cut short.
std::vector<std::string> GreeterRun::greetd_requests() const {
  std::vector<std::string> requests;
  std::istringstream lines(output());
  std::string line;
  constexpr std::string_view prefix = "request: ";
  while (std::getline(lines, line)) {
    if (line.starts_with(prefix)) requests.push_back(line.substr(prefix.size()));
  }
  return requests;
}

// Counts from the start of the run, not from the call: to wait for a second occurrence, pass a
// count of 2.
bool GreeterRun::wait_for_output(std::string_view text, int count,
                                 std::chrono::milliseconds timeout) const {
  bool ended = reaped_;
  poll_until(
      [&] {
        if (count_in_output(text) >= count) return true;
        // A run that has ended writes nothing more: one last look and stop.
        siginfo_t info{};
        // WNOWAIT leaves the ended process for wait_for_exit or the destructor to reap. With
        // WNOHANG the call also returns 0 when nothing has ended, and then only the zeroed si_pid
        // tells the difference.
        if (!ended && ::waitid(P_PID, static_cast<id_t>(root_pid_), &info,
                               WEXITED | WNOHANG | WNOWAIT) == 0) {
          ended = info.si_pid != 0;
        }
        return ended;
      },
      timeout);
  // Counts once more, because the run may have written the text between the last count and its
  // end.
  return count_in_output(text) >= count;
}

bool GreeterRun::greeter_alive() const {
  const std::string stat = read_file("/proc/" + std::to_string(greeter_pid_) + "/stat");
  // The line reads "pid (name) state ...". The name may itself contain ") ", so the last one is
  // searched for; the state letter is right behind it.
  const auto after_name = stat.rfind(") ");
  if (after_name == std::string::npos || after_name + 2 >= stat.size()) return false;
  const char state = stat[after_name + 2];
  // A zombie still has its /proc entry, so the entry alone does not prove the greeter is running.
  return state != 'Z' && state != 'X';
}

// Empty when the run is still going at the timeout, in which case it may be called again. After
// the first success it returns the stored status at once.
std::optional<int> GreeterRun::wait_for_exit(std::chrono::milliseconds timeout) {
  if (!reaped_) {
    int status = 0;
    const bool ended =
        poll_until([&] { return ::waitpid(root_pid_, &status, WNOHANG) == root_pid_; }, timeout);
    if (!ended) return std::nullopt;
    reaped_ = true;
    // Follows the shell's convention for signals: a run ended by SIGKILL, signal 9, gives 137.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Whatever the run left behind goes with it.
    ::kill(-root_pid_, SIGKILL);
  }
  return exit_status_;
}

// Signals the root process alone and not its group, since SIGUSR1 ends a process that has no
// handler for it.
void GreeterRun::release_stalled_greetd() const { ::kill(root_pid_, SIGUSR1); }

std::string GreeterRun::greetd_socket_path() const { return greeter_environment("GREETD_SOCK"); }

// Reads the environment the greeter was started with, whose entries end in NUL bytes. A variable
// that is unset and one that is empty both give an empty string.
std::string GreeterRun::greeter_environment(std::string_view name) const {
  const std::string environment = read_file("/proc/" + std::to_string(greeter_pid_) + "/environ");
  const std::string prefix = std::string(name) + "=";
  std::istringstream entries(environment);
  std::string entry;
  while (std::getline(entries, entry, '\0')) {
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  }
  return {};
}

// For a line such as "VmRSS:   5120 kB" it returns 5120: std::stol skips the blanks and stops
// before the unit. Returns -1 when there is no such field.
long GreeterRun::status_kib(std::string_view field) const {
  std::istringstream status(read_file("/proc/" + std::to_string(greeter_pid_) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    // The colon must follow directly, so that a field's name does not match a longer one that
    // begins with it.
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// Occurrences do not overlap: "aa" is found once in "aaa" and twice in "aaaa". A file that cannot
// be opened counts as 0, and so does an empty needle.
long count_in_file(const std::filesystem::path& file, std::string_view needle) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream || needle.empty()) return 0;
  // Read in blocks that overlap by needle.size() - 1 bytes, so an occurrence
  // across a block boundary is seen once.
  constexpr std::size_t block = 1 << 20;
  std::string window;
  long count = 0;
  std::vector<char> buffer(block);
  while (stream) {
    stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last block is usually short and leaves the stream failed, yet its bytes count, so gcount
    // decides and not the stream's state.
    const auto got = static_cast<std::size_t>(stream.gcount());
    if (got == 0) break;
    window.append(buffer.data(), got);
    std::size_t at = 0;
    std::size_t consumed = 0;
    while ((at = window.find(needle, at)) != std::string::npos) {
      ++count;
      at += needle.size();
      consumed = at;
    }
    // Keeps the last needle.size() - 1 bytes, but none that belong to a counted match. For "aa"
    // with a block ending in a match, keeping its final "a" would count it again with an "a" that
    // opens the next block.
    const std::size_t keep_from =
        std::max(consumed, window.size() > needle.size() - 1 ? window.size() - (needle.size() - 1)
                                                             : std::size_t{0});
    window.erase(0, keep_from);
  }
  return count;
}

}  // namespace orlune::testing
