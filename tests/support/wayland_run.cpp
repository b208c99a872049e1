/*
 * Runs the greeter on virtual screens, either directly on a headless sway or in a cage nested in
 * sway, while tests take shots, send keys and change outputs. The constructor does the whole start
 * in a fixed order: sway, the client held back by a wait file, output sizes, shots of the bare
 * screens, then the release and a wait for pixels to change. Later calls rely on the sockets and
 * window ids gathered on the way. Pictures come from the compositor that shows the client, while
 * key presses and window commands go to sway. stop() ends the client before sway and serves both
 * the destructor and failed starts.
 */
#include "support/wayland_run.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/fd.hpp"

namespace orlune::testing {

namespace {

// What precedes the output's name in a fresh window's title: "wlroots - WL-1" without it leaves
// "WL-1", the key used in output_windows_.
constexpr std::string_view kOutputTitlePrefix = "wlroots - ";

// A window in sway's tree; the id stays the same when the title changes, so it is what later
// commands go by.
struct HostWindow {
  long id = 0;
  std::string title;
};

// The nested outputs' windows in the host's tree. Each is titled "wlroots -
// WL-1" and so on until cage's client shows a window, whose title they then
// all take.
void collect_windows(const nlohmann::json& node, std::vector<HostWindow>& windows) {
  // Compared as a JSON value because app_id may be missing or null in the tree: both are then
  // simply unequal, where asking for a string would throw on null.
  if (node.value("app_id", nlohmann::json()) == "wlroots") {
    windows.push_back({node.value("id", 0L), node.value("name", std::string())});
  }
  // The sway configuration makes the nested windows floating, and sway lists those under
  // "floating_nodes", so walking "nodes" alone would miss them.
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (!node.contains(children)) continue;
    for (const auto& child : node[children]) collect_windows(child, windows);
  }
}

// Text that is not JSON, such as the empty output of a failed swaymsg, gives an empty list instead
// of an exception, so a polling caller just tries again.
std::vector<HostWindow> host_windows(const std::string& tree) {
  std::vector<HostWindow> windows;
  auto parsed = nlohmann::json::parse(tree, nullptr, false);
  if (!parsed.is_discarded()) collect_windows(parsed, windows);
  return windows;
}

// A binary PPM ("P6") as grim writes it.
std::optional<Screenshot> parse_ppm(const std::string& data) {
  std::istringstream header(data);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  // The extraction stops right after the last digit of the maximum, which is what the offset below
  // counts on.
  header >> magic >> width >> height >> maximum;
  if (magic != "P6" || width <= 0 || height <= 0 || maximum != 255) return std::nullopt;
  // Exactly one whitespace byte separates header and pixels; skipping more could swallow pixel
  // bytes that look like whitespace. For "P6\n800 600\n255\n" tellg() is 14, so the pixels start
  // at 15.
  const auto start = static_cast<std::size_t>(header.tellg()) + 1;
  // Widened before multiplying, so the product is not computed in int: 800x600 gives 1440000
  // bytes.
  const std::size_t size = static_cast<std::size_t>(width) * height * 3;
  // A shot cut short is refused, so rgb holds width * height * 3 bytes, as the row arithmetic of
  // the pixel functions needs.
  if (data.size() < start + size) return std::nullopt;
  return Screenshot{width, height, data.substr(start, size)};
}

// The socket a compositor made in its fresh runtime directory.
std::optional<std::string> wayland_socket_in(const std::filesystem::path& directory) {
  std::error_code error;
  // With an error code, a directory that cannot be opened yields no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    // The lock file beside the socket shares its prefix and must not be taken for it.
    if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket()) {
      // The full path, which WAYLAND_DISPLAY accepts in place of a name; clients then need no
      // matching XDG_RUNTIME_DIR.
      return entry.path().string();
    }
  }
  return std::nullopt;
}

// Missing parents are created too, but just the last directory changes owner and mode.
void make_private_directory(const std::filesystem::path& path, uid_t uid, gid_t gid) {
  std::filesystem::create_directories(path);
  if (::chown(path.c_str(), uid, gid) != 0 || ::chmod(path.c_str(), 0700) != 0) {
    throw std::runtime_error("cannot hand " + path.string() + " to the test account");
  }
}

// The parent of every process, from /proc.
std::multimap<pid_t, pid_t> children_by_parent() {
  std::multimap<pid_t, pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    // A process may end between the listing and this read; the text is then empty or incomplete,
    // and an entry without the end of the name is skipped.
    const std::string stat = read_file(entry.path() / "stat");
    // Searched from the end because a program's name may itself contain spaces and parentheses.
    // "42 (a) b) S 7 ..." leaves "S 7 ...", so 42 is stored as a child of 7.
    const auto after_name = stat.rfind(") ");
    if (after_name == std::string::npos) continue;
    std::istringstream fields(stat.substr(after_name + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    children.emplace(parent, static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

// Kills `root` and its descendants as they stood in one snapshot of /proc. Unlike a kill of the
// process group, this spares the ancestors, such as cage above the client.
void kill_tree(pid_t root) {
  const auto children = children_by_parent();
  std::vector<pid_t> tree = {root};
  // The list grows while it is walked, so it is indexed rather than iterated. If 10 has children
  // 11 and 12, and 11 has 13, it becomes 10, 11, 12, 13 and is killed from 13 back to 10.
  for (std::size_t next = 0; next < tree.size(); ++next) {
    auto [first, last] = children.equal_range(tree[next]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  // Deepest first, so that no parent starts anything new meanwhile.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) ::kill(*it, SIGKILL);
}

// False as well when the stat file cannot be read, which is the case once the process has been
// reaped.
bool process_alive(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto after_name = stat.rfind(") ");
  if (after_name == std::string::npos || after_name + 2 >= stat.size()) return false;
  const char state = stat[after_name + 2];
  return state != 'Z' && state != 'X';
}

// Waits for `pid` (a child of this process) to end; true when it did.
bool reap_within(pid_t pid, std::chrono::milliseconds timeout) {
  // waitpid takes 0 and negative numbers as groups or any child, so they must not reach it.
  if (pid <= 0) return true;
  // WNOHANG returns 0 while the child still runs, so the poll goes on until the child is reaped or
  // time is up.
  return poll_until([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, timeout);
}

// A sanitizer's settings for a process of another account: a suppressions
// file in the build tree is copied where that account can read it.
std::vector<std::string> sanitizer_environment(const TempDir& work) {
  std::vector<std::string> environment;
  // Options are separated by colons, so the path ends at the next one: in
  // "a=1:suppressions=/x/y:b=2" just "/x/y" is replaced.
  static const std::regex suppressions("suppressions=([^:]+)");
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    std::string options = value;
    std::smatch found;
    if (std::regex_search(options, found, suppressions)) {
      // Each copy is named after its variable, so that two variables with different files do not
      // overwrite each other.
      const auto copy = work.write(std::string("sanitizer/") + name, read_file(found[1].str()));
      options.replace(found.position(1), found.length(1), copy.string());
    }
    environment.push_back(std::string(name) + "=" + options);
  }
  return environment;
}

}  // namespace

WaylandRun::WaylandRun(WaylandRunOptions options) : options_(std::move(options)) {
  if (const passwd* account = ::getpwnam("nobody")) {
    uid_ = account->pw_uid;
    gid_ = account->pw_gid;
  }
  // Everything the account reads lies below the work directory.
  ::chmod(work_.path().c_str(), 0755);
  const auto host_runtime = work_.path() / "host-runtime";
  make_private_directory(host_runtime, uid_, gid_);
  make_private_directory(work_.path() / "home", uid_, gid_);
  // The path is set here and handed to sway as SWAYSOCK, so it is known before sway runs.
  sway_ipc_ = (host_runtime / "sway.sock").string();
  const bool nested = options_.compositor == Compositor::NestedCage;

  // Without borders a window's content gets the whole size it is given, which the exact comparison
  // in wait_for_size depends on.
  std::string sway_config = "default_border none\ndefault_floating_border none\nxwayland disable\n";
  if (nested) {
    // One output wide enough for cage's windows side by side.
    int width = 0, height = 0;
    // Widths add up and the tallest height counts: 800x600 and 1024x768 need 1824x768.
    for (const OutputMode& mode : options_.outputs) {
      width += mode.width;
      height = std::max(height, mode.height);
    }
    sway_config += fmt::format("output HEADLESS-1 mode {}x{}\n", width, height);
    // Floating windows keep the size and position that start_cage sets; tiled ones would be laid
    // out by sway.
    sway_config += "for_window [app_id=\"wlroots\"] floating enable\n";
  } else {
    int x = 0;
    for (std::size_t index = 0; index < options_.outputs.size(); ++index) {
      const OutputMode& mode = options_.outputs[index];
      sway_config += fmt::format("output HEADLESS-{} mode {}x{} position {} 0 scale {}\n",
                                 index + 1, mode.width, mode.height, x, mode.scale);
      // Positions are in scaled units: an output 1600 wide at scale 2 takes up 800, so the next
      // starts at x 800. The maximum keeps a scale of 0 from dividing by zero.
      x += mode.width / std::max(1, mode.scale);
    }
  }
  const auto sway_config_path = work_.write("sway.conf", sway_config);
  // Shared by sway and the client. Pixman draws in software, so no graphics card is needed, and
  // wlroots may start without input devices.
  const std::vector<std::string> account_basics = {
      "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + (work_.path() / "home").string(),
      "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};

  // Opened by this process and inherited as a descriptor, so the account needs no right to write
  // the file.
  UniqueFd host_log(
      ::open((work_.path() / "host.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  std::vector<std::string> host_environment = account_basics;
  host_environment.insert(
      host_environment.end(),
      {"XDG_RUNTIME_DIR=" + host_runtime.string(), "WLR_BACKENDS=headless",
       fmt::format("WLR_HEADLESS_OUTPUTS={}", nested ? 1 : options_.outputs.size()),
       "SWAYSOCK=" + sway_ipc_});
  host_pid_ = spawn_in_own_group({.argv = as_account({"sway", "-c", sway_config_path.string()}),
                                  .environment = host_environment,
                                  .standard_output = host_log.get(),
                                  .standard_error = host_log.get()});
  const bool host_ready = poll_until(
      [&] {
        // The sockets can exist before sway answers on them, so a real request must succeed as
        // well.
        if (!wayland_socket_in(host_runtime) || !std::filesystem::exists(sway_ipc_)) return false;
        return run_process({"swaymsg", "-s", sway_ipc_, "-t", "get_outputs"}).exit_status == 0;
      },
      60s);
  if (!host_ready) {
    // A destructor does not run for an object whose constructor throws, so the processes must be
    // ended here; the logs stay readable until the work directory goes.
    stop();
    throw std::runtime_error("sway did not start\n" + diagnostics());
  }
  host_socket_ = *wayland_socket_in(host_runtime);

  // The build tree may lie where the account cannot go (below /root).
  GreeterBinaries binaries;
  std::string launcher = ORLUNE_LAUNCHER_BINARY;
  for (std::string* binary : {&binaries.greeter, &binaries.fake_greetd, &launcher}) {
    // Asked as the account itself, since this process may reach paths that the account cannot.
    if (run_process(as_account({"test", "-x", *binary})).exit_status == 0) continue;
    const auto copy = work_.path() / "bin" / std::filesystem::path(*binary).filename();
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(*binary, copy, std::filesystem::copy_options::overwrite_existing);
    *binary = copy.string();
  }
  GreeterCommand greeter = prepare_greeter_command(work_, options_.greeter, binaries);

  // The client waits until the outputs have their modes, so that the
  // greeter's first layout is the real one. It notes its process id, for
  // stopping it (and not cage) at the end.
  const auto ready = work_.path() / "outputs-ready";
  // exec keeps the process id, so the number the shell writes is later that of the greeter command
  // itself. It goes to the home directory, which the account owns.
  const auto start = work_.write(
      "start-when-ready",
      fmt::format("#!/bin/sh\necho $$ > '{}'\nwhile [ ! -e '{}' ]; do sleep 0.05; done\n"
                  "exec \"$@\"\n",
                  (work_.path() / "home" / "client.pid").string(), ready.string()));
  ::chmod(start.c_str(), 0755);
  std::vector<std::string> client = {start.string()};
  client.insert(client.end(), greeter.greeter.begin(), greeter.greeter.end());

  std::vector<std::string> client_environment = account_basics;
  client_environment.insert(client_environment.end(),
                            {"GDK_BACKEND=wayland", "NO_COLOR=1", "NO_AT_BRIDGE=1", "GTK_A11Y=none",
                             "XDG_CONFIG_HOME=" + (work_.path() / "config").string()});
  for (std::string& entry : sanitizer_environment(work_)) client_environment.push_back(entry);
  client_environment.insert(client_environment.end(), options_.greeter.environment.begin(),
                            options_.greeter.environment.end());

  // The words nest from the outside in: sandbox, "--", setpriv, then the launcher if asked for,
  // cage and its arguments, "--", the start script and the greeter. The account changes inside the
  // sandbox.
  std::vector<std::string> argv = std::move(greeter.sandbox);
  argv.push_back("--");
  if (nested) {
    std::vector<std::string> cage = {"cage", "-d"};
    if (options_.through_launcher) cage.insert(cage.begin(), {launcher, "--"});
    cage.insert(cage.end(), options_.cage_arguments.begin(), options_.cage_arguments.end());
    cage.push_back("--");
    cage.insert(cage.end(), client.begin(), client.end());
    for (std::string& word : as_account(std::move(cage))) argv.push_back(std::move(word));
    start_cage(std::move(argv), std::move(client_environment));
  } else {
    for (std::size_t index = 0; index < options_.outputs.size(); ++index) {
      // Here the outputs belong to sway itself, so their sizes can be awaited before the client is
      // even started.
      wait_for_size(fmt::format("HEADLESS-{}", index + 1), options_.outputs[index]);
    }
    for (std::string& word : as_account(std::move(client))) argv.push_back(std::move(word));
    client_environment.insert(client_environment.end(), {"XDG_RUNTIME_DIR=" + host_runtime.string(),
                                                         "WAYLAND_DISPLAY=" + host_socket_});
    UniqueFd output(::open((work_.path() / "output.txt").c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    UniqueFd error(::open((work_.path() / "error.txt").c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    client_root_pid_ = spawn_in_own_group({.argv = std::move(argv),
                                           .environment = std::move(client_environment),
                                           .standard_output = output.get(),
                                           .standard_error = error.get()});
  }

  // Before the window: what the compositor shows without it.
  std::map<std::string, Screenshot> empty;
  // The client is still held by its start script, so these shots cannot contain its window.
  for (const std::string& name : outputs()) empty.emplace(name, screenshot(name));
  // The mere existence of this file releases the client, so it must come after the bare shots.
  work_.write("outputs-ready", "");
  const bool shown = poll_until(
      [&] {
        for (const auto& [name, before] : empty) {
          // One changed pixel on one output is enough, as the window need not appear on all of
          // them.
          if (count_differing_pixels(before, screenshot(name)) > 0) return true;
        }
        return false;
      },
      60s, 100ms);
  if (!shown) {
    stop();
    throw std::runtime_error("the greeter's window did not show\n" + diagnostics());
  }
  // The shots are dropped; the calls serve to wait until drawing has come to rest on each output.
  for (const auto& [name, before] : empty) settled_screenshot(name);
}

// Starts cage as a client of sway, one window for each output, then gives the windows their sizes.
// Its own runtime directory keeps its socket apart from sway's, so whatever socket appears there
// is cage's.
void WaylandRun::start_cage(std::vector<std::string> argv, std::vector<std::string> environment) {
  const auto cage_runtime = work_.path() / "cage-runtime";
  make_private_directory(cage_runtime, uid_, gid_);
  environment.insert(
      environment.end(),
      {"XDG_RUNTIME_DIR=" + cage_runtime.string(), "WAYLAND_DISPLAY=" + host_socket_,
       "WLR_BACKENDS=wayland", fmt::format("WLR_WL_OUTPUTS={}", options_.outputs.size())});
  UniqueFd output(::open((work_.path() / "output.txt").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  UniqueFd error(
      ::open((work_.path() / "error.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  client_root_pid_ = spawn_in_own_group({.argv = std::move(argv),
                                         .environment = std::move(environment),
                                         .standard_output = output.get(),
                                         .standard_error = error.get()});

  // Each nested output is a window titled "wlroots - WL-1" and so on, until
  // cage's client shows a window, whose title they all take then: they are
  // told apart by their ids from here on.
  const bool opened = poll_until(
      [&] {
        if (!wayland_socket_in(cage_runtime)) return false;
        // Each round starts afresh, so windows seen in an earlier, incomplete round leave nothing
        // behind.
        output_windows_.clear();
        for (const HostWindow& window : host_windows(host_tree())) {
          // The titles can still be relied on here because the client is held back and shows no
          // window yet.
          if (!window.title.starts_with(kOutputTitlePrefix)) continue;
          output_windows_.emplace(window.title.substr(kOutputTitlePrefix.size()), window.id);
        }
        return output_windows_.size() == options_.outputs.size();
      },
      60s);
  if (!opened) {
    stop();
    throw std::runtime_error("cage did not open its outputs\n" + diagnostics());
  }
  cage_socket_ = *wayland_socket_in(cage_runtime);
  int x = 0;
  for (std::size_t index = 0; index < options_.outputs.size(); ++index) {
    const OutputMode& mode = options_.outputs[index];
    // Windows go side by side: widths of 800 and 1024 put them at x 0 and 800, within the single
    // output made wide enough for both.
    swaymsg({fmt::format("{} resize set {} px {} px, move absolute position {} 0",
                         criteria(fmt::format("WL-{}", index + 1)), mode.width, mode.height, x)});
    x += mode.width;
  }
  for (std::size_t index = 0; index < options_.outputs.size(); ++index) {
    wait_for_size(fmt::format("WL-{}", index + 1), options_.outputs[index]);
  }
}

// Harmless after an earlier stop(), which leaves both process ids at -1.
WaylandRun::~WaylandRun() { stop(); }

// Puts setpriv before the command to run it under the test account, with no supplementary groups
// kept; the "--" stops setpriv from reading the command's options as its own.
std::vector<std::string> WaylandRun::as_account(std::vector<std::string> command) const {
  std::vector<std::string> argv = {"setpriv", fmt::format("--reuid={}", uid_),
                                   fmt::format("--regid={}", gid_), "--clear-groups", "--"};
  argv.insert(argv.end(), std::make_move_iterator(command.begin()),
              std::make_move_iterator(command.end()));
  return argv;
}

// For commands that must succeed: a failure throws. host_tree() and host_outputs() leave the
// status unchecked, since their callers cope with unusable text.
std::string WaylandRun::swaymsg(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {"swaymsg", "-s", sway_ipc_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessResult result = run_process(argv);
  if (result.exit_status != 0) {
    throw std::runtime_error("swaymsg failed: " + result.standard_output + result.standard_error);
  }
  return result.standard_output;
}

std::string WaylandRun::host_tree() const {
  return run_process({"swaymsg", "-s", sway_ipc_, "-r", "-t", "get_tree"}).standard_output;
}

std::string WaylandRun::host_outputs() const {
  return run_process({"swaymsg", "-s", sway_ipc_, "-r", "-t", "get_outputs"}).standard_output;
}

// Shots have to come from the compositor that owns the named output: cage for "WL-1", sway for
// "HEADLESS-1".
const std::string& WaylandRun::output_socket() const {
  return options_.compositor == Compositor::NestedCage ? cage_socket_ : host_socket_;
}

std::vector<std::string> WaylandRun::outputs() const {
  std::vector<std::string> names;
  if (options_.compositor == Compositor::NestedCage) {
    const auto windows = host_windows(host_tree());
    for (const auto& [name, id] : output_windows_) {
      // Looked up by id, as the titles no longer tell the windows apart; an output whose window
      // has gone is left out.
      if (std::ranges::find(windows, id, &HostWindow::id) != windows.end()) names.push_back(name);
    }
    return names;
  }
  auto parsed = nlohmann::json::parse(host_outputs(), nullptr, false);
  // Also covers text that failed to parse: a discarded value is not an array.
  if (!parsed.is_array()) return names;
  for (const auto& output : parsed) {
    // A disabled output stays in sway's list but is not active.
    if (output.value("active", false)) names.push_back(output.value("name", std::string()));
  }
  // Sorted as text, so "HEADLESS-10" comes before "HEADLESS-2".
  std::ranges::sort(names);
  return names;
}

// Selects one window for a sway command, as in "[con_id=7]"; without criteria sway would act on
// whatever has the focus.
std::string WaylandRun::criteria(std::string_view output) const {
  auto found = output_windows_.find(std::string(output));
  if (found == output_windows_.end()) {
    throw std::runtime_error("there is no output " + std::string(output));
  }
  return fmt::format("[con_id={}]", found->second);
}

void WaylandRun::wait_for_size(std::string_view output, OutputMode mode) {
  const bool sized = poll_until(
      [&] {
        try {
          const Screenshot shot = screenshot(output);
          return shot.width == mode.width && shot.height == mode.height;
        } catch (const std::runtime_error&) {
          // The output may not be there yet or may be changing, so a failed shot means "not yet"
          // rather than an error.
          return false;
        }
      },
      60s, 100ms);
  if (!sized) {
    // A size that never arrives ends the whole run, even when the call came from change_output.
    stop();
    throw std::runtime_error(
        fmt::format("{} did not take the size {}x{}\n", output, mode.width, mode.height) +
        diagnostics());
  }
}

Screenshot WaylandRun::screenshot(std::string_view output) const {
  ProcessOptions options;
  // The bare name removes XDG_RUNTIME_DIR from grim's environment; the socket is given by its full
  // path and does not need it.
  options.environment = {"WAYLAND_DISPLAY=" + output_socket(), "XDG_RUNTIME_DIR"};
  ProcessResult shot = run_process({"grim", "-t", "ppm", "-o", std::string(output), "-"}, options);
  auto parsed = parse_ppm(shot.standard_output);
  if (shot.exit_status != 0 || !parsed) {
    throw std::runtime_error("grim -o " + std::string(output) + " failed: " + shot.standard_error);
  }
  return std::move(*parsed);
}

// Settled means two shots in a row, at least 150 ms apart, without a differing pixel. A change of
// size counts as a difference too, so a resize under way is not taken for rest.
Screenshot WaylandRun::settled_screenshot(std::string_view output,
                                          std::chrono::milliseconds timeout) const {
  Screenshot last = screenshot(output);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(150ms);
    Screenshot next = screenshot(output);
    if (count_differing_pixels(last, next) == 0) return next;
    last = std::move(next);
  }
  throw std::runtime_error("the screen did not settle");
}

// Returns the last settled shot whether or not the condition held, so the caller has to check it.
// Each round may itself use the full timeout, and one begun just before the deadline can make the
// wait about twice as long.
Screenshot WaylandRun::wait_for_screen(std::string_view output,
                                       const std::function<bool(const Screenshot&)>& condition,
                                       std::chrono::milliseconds timeout) const {
  std::optional<Screenshot> last;
  poll_until(
      [&] {
        last = settled_screenshot(output, timeout);
        return condition(*last);
      },
      timeout, 100ms);
  // Set by now, because poll_until calls its condition at least once before it looks at the clock.
  return std::move(*last);
}

void WaylandRun::remove_output(std::string_view output) {
  if (options_.compositor == Compositor::NestedCage) {
    swaymsg({criteria(output) + " kill"});
  } else {
    swaymsg({"output", std::string(output), "disable"});
  }
  // The command returns before the output is sure to be gone, so later calls could still see it
  // without this wait.
  const bool removed = poll_until(
      [&] {
        const auto names = outputs();
        return std::ranges::find(names, output) == names.end();
      },
      60s);
  if (!removed) throw std::runtime_error("the output " + std::string(output) + " stayed");
}

void WaylandRun::change_output(std::string_view output, OutputMode mode) {
  if (options_.compositor == Compositor::NestedCage) {
    // The scale is not used here: a nested output just takes the size of its window.
    swaymsg({fmt::format("{} resize set {} px {} px", criteria(output), mode.width, mode.height)});
  } else {
    swaymsg({"output", std::string(output), "mode", fmt::format("{}x{}", mode.width, mode.height),
             "scale", std::to_string(mode.scale)});
  }
  wait_for_size(output, mode);
}

// Keys go to sway even when cage is nested; sway passes them on to the window with the focus.
void WaylandRun::send_keys(const std::vector<std::string>& keys) const {
  std::vector<std::string> argv = {std::string(ORLUNE_SOURCE_DIR "/tests/support/wayland-keys"),
                                   host_socket_};
  argv.insert(argv.end(), keys.begin(), keys.end());
  ProcessResult result = run_process(argv);
  if (result.exit_status != 0) {
    throw std::runtime_error("wayland-keys failed: " + result.standard_error);
  }
}

void WaylandRun::type(std::string_view text) const { send_keys({"--text", std::string(text)}); }

void WaylandRun::key(std::string_view name) const { send_keys({"--key", std::string(name)}); }

std::string WaylandRun::output() const { return read_file(work_.path() / "output.txt"); }

std::string WaylandRun::standard_error() const { return read_file(work_.path() / "error.txt"); }

bool WaylandRun::wait_for_output(std::string_view text, int count,
                                 std::chrono::milliseconds timeout) const {
  const auto path = work_.path() / "output.txt";
  // More occurrences than asked for also count, so this cannot show that a text came exactly
  // `count` times.
  return poll_until([&] { return count_in_file(path, text) >= count; }, timeout);
}

bool WaylandRun::greeter_running() const {
  const std::string pid = read_file(work_.path() / "home" / "client.pid");
  // Before the start script has written its id the file is missing or empty, which counts as not
  // running; an ended but unreaped client does too.
  return !pid.empty() && process_alive(std::stoi(pid));
}

// Usable at any stage and after stop(): a log that does not exist yet reads as empty text.
std::string WaylandRun::diagnostics() const {
  return "sway's log:\n" + read_file(work_.path() / "host.log") + "\nstandard output:\n" +
         read_file(work_.path() / "output.txt") + "\nstandard error:\n" +
         read_file(work_.path() / "error.txt");
}

void WaylandRun::stop() {
  // The client first: cage ends with it and cleans up after itself, which
  // it does not do when it is the one stopped.
  if (client_root_pid_ > 0) {
    // Empty when the client never got as far as its start script; the wait below then runs out
    // after 10 seconds, unless the process ends by itself, and the whole group is killed.
    const std::string pid = read_file(work_.path() / "home" / "client.pid");
    if (!pid.empty()) kill_tree(std::stoi(pid));
    if (!reap_within(client_root_pid_, 10s)) kill_group_and_reap(client_root_pid_);
    // Marks it as done, so that a second call skips this part instead of signalling an id that may
    // since belong to another process.
    client_root_pid_ = -1;
  }
  if (host_pid_ > 0) {
    ::kill(host_pid_, SIGTERM);
    // SIGTERM gives sway the chance to end by itself; the group is killed by force after 10
    // seconds.
    if (!reap_within(host_pid_, 10s)) kill_group_and_reap(host_pid_);
    // Anything left in sway's group.
    ::kill(-host_pid_, SIGKILL);
    host_pid_ = -1;
  }
}

}  // namespace orlune::testing
