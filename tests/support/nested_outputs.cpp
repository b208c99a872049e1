/*
 * Runs a greeter on several Wayland outputs by nesting compositors: a headless sway is the host,
 * and cage shows its outputs as windows there. The constructor works in a fixed order: start sway,
 * start cage with a client that waits, note which host window belongs to which output, size and
 * place those windows, then release the client. After that, swaymsg changes the windows, grim
 * takes pictures through cage's socket, and keys enter through the host's socket. The work
 * directory links the processes: it holds the sockets, the logs, the client's pid and the file
 * that releases the client.
 */
#include "support/nested_outputs.hpp"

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

// Ten characters long: cutting them off "wlroots - WL-1" leaves "WL-1", the output name that grim
// and the callers use.
constexpr std::string_view kOutputTitlePrefix = "wlroots - ";

// The id is what sway matches as con_id. The title matters only during startup, when it is the
// link from a window to its output's name.
struct HostWindow {
  long id = 0;
  std::string title;
};

// The nested outputs' windows in the host's tree. Each is titled "wlroots -
// WL-1" and so on until cage's client shows a window, whose title they then
// all take.
void collect_windows(const nlohmann::json& node, std::vector<HostWindow>& windows) {
  // The default is a JSON null and not a string, so a node whose app_id is missing or null
  // compares unequal instead of failing a conversion to string.
  if (node.value("app_id", nlohmann::json()) == "wlroots") {
    windows.push_back({node.value("id", 0L), node.value("name", std::string())});
  }
  // sway lists floating windows apart from tiled ones. The host's configuration makes cage's
  // windows float, so walking "nodes" alone would miss them.
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (!node.contains(children)) continue;
    for (const auto& child : node[children]) collect_windows(child, windows);
  }
}

std::vector<HostWindow> host_windows(const std::string& tree) {
  std::vector<HostWindow> windows;
  // With exceptions turned off, text that is not JSON gives a discarded value. An empty answer
  // from swaymsg thus means "no windows", and a polling caller can try again.
  auto parsed = nlohmann::json::parse(tree, nullptr, false);
  if (!parsed.is_discarded()) collect_windows(parsed, windows);
  return windows;
}

// A binary PPM ("P6") as grim writes it.
std::optional<Screenshot> parse_ppm(const std::string& data) {
  std::istringstream header(data);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  header >> magic >> width >> height >> maximum;
  // A maximum of 255 means one byte per colour value, which the size computed below and the
  // three-byte steps in mostly_black depend on.
  if (magic != "P6" || width <= 0 || height <= 0 || maximum != 255) return std::nullopt;
  // One whitespace byte separates the header from the pixels. For "P6\n2 1\n255\n" the stream
  // stops at 10, so the pixels start at 11; 2 x 1 x 3 = 6 bytes follow, and anything shorter than
  // 17 bytes is refused.
  const auto start = static_cast<std::size_t>(header.tellg()) + 1;
  const std::size_t size = static_cast<std::size_t>(width) * height * 3;
  if (data.size() < start + size) return std::nullopt;
  return Screenshot{width, height, data.substr(start, size)};
}

// The socket a compositor made in its fresh runtime directory.
std::optional<std::string> wayland_socket_in(const std::filesystem::path& directory) {
  std::error_code error;
  // The error code keeps a directory that cannot be opened from throwing; the loop then has
  // nothing to visit and the result is empty.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    // The lock file beside the socket shares its prefix, hence the test of the suffix as well as
    // of the file type.
    if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket()) {
      return entry.path().string();
    }
  }
  return std::nullopt;
}

void make_private_directory(const std::filesystem::path& path, uid_t uid, gid_t gid) {
  std::filesystem::create_directories(path);
  // A Wayland runtime directory must belong to its user with mode 0700. Setting the mode
  // explicitly makes it independent of the umask, and giving the directory to another account
  // needs the privilege to do so.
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
    // A process may end between the listing and this read. read_file then returns nothing, no ") "
    // is found, and the entry is skipped.
    const std::string stat = read_file(entry.path() / "stat");
    // The process name stands in parentheses and may itself contain spaces or parentheses, so the
    // search runs from the end. In "42 (a) b) S 7" the last ") " leaves "S 7": state S, parent 7,
    // stored as 7 -> 42.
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

// Collects the tree breadth first from one snapshot of /proc, then signals it backwards. Following
// parents rather than a process group also reaches descendants that moved to a group of their own.
// With 11 and 12 below 10, and 13 below 11, the list is 10, 11, 12, 13 and the kills go 13, 12,
// 11, 10.
void kill_tree(pid_t root) {
  const auto children = children_by_parent();
  std::vector<pid_t> tree = {root};
  // The vector grows inside the loop, so it is walked by index; an iterator would be invalidated
  // by push_back.
  for (std::size_t next = 0; next < tree.size(); ++next) {
    auto [first, last] = children.equal_range(tree[next]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  // Deepest first, so that no parent starts anything new meanwhile.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) ::kill(*it, SIGKILL);
}

bool process_alive(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto after_name = stat.rfind(") ");
  if (after_name == std::string::npos || after_name + 2 >= stat.size()) return false;
  const char state = stat[after_name + 2];
  // A zombie still has its /proc entry until its parent reaps it, but it runs no more, so it
  // counts as ended.
  return state != 'Z' && state != 'X';
}

// Waits for `pid` (a child of this process) to end; true when it did.
bool reap_within(pid_t pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return true;
  // With WNOHANG, waitpid returns 0 while the child still runs. Success also reaps the child,
  // after which its pid may be reused, so callers must forget it.
  return poll_until([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, timeout);
}

// A sanitizer's settings for a process of another account: a suppressions
// file in the build tree is copied where that account can read it.
std::vector<std::string> sanitizer_environment(const TempDir& work) {
  std::vector<std::string> environment;
  static const std::regex suppressions("suppressions=([^:]+)");
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    std::string options = value;
    std::smatch found;
    // Group 1 is the path up to the next colon, so options after it survive. In
    // "a=1:suppressions=/src/x.supp:b=2" only "/src/x.supp" is replaced.
    if (std::regex_search(options, found, suppressions)) {
      // The copy is named after the variable, so that two sanitizers with different suppressions
      // do not overwrite each other's file.
      const auto copy = work.write(std::string("sanitizer/") + name, read_file(found[1].str()));
      options.replace(found.position(1), found.length(1), copy.string());
    }
    environment.push_back(std::string(name) + "=" + options);
  }
  return environment;
}

bool mostly_black(const Screenshot& shot) {
  std::size_t black = 0;
  for (std::size_t at = 0; at + 2 < shot.rgb.size(); at += 3) {
    if (shot.rgb[at] == 0 && shot.rgb[at + 1] == 0 && shot.rgb[at + 2] == 0) ++black;
  }
  // The threshold is one pixel in a hundred, not half: for 1024 x 768 = 786432 pixels, 7865 black
  // ones give true and 7864 give false. Only exact 0, 0, 0 counts as black.
  return black * 100 > shot.rgb.size() / 3;
}

}  // namespace

NestedOutputs::NestedOutputs(NestedOutputsOptions options) {
  // Without such an account the ids keep their defaults from the class, 65534 for both.
  if (const passwd* account = ::getpwnam("nobody")) {
    uid_ = account->pw_uid;
    gid_ = account->pw_gid;
  }
  // Everything the account reads lies below the work directory.
  ::chmod(work_.path().c_str(), 0755);
  const auto host_runtime = work_.path() / "host-runtime";
  const auto cage_runtime = work_.path() / "cage-runtime";
  make_private_directory(host_runtime, uid_, gid_);
  make_private_directory(cage_runtime, uid_, gid_);
  make_private_directory(work_.path() / "home", uid_, gid_);
  sway_ipc_ = (host_runtime / "sway.sock").string();

  // The host's screen has to hold the outputs side by side: widths add up and the tallest sets the
  // height. The default 1024x768 and 1280x800 give 2304x800.
  int host_width = 0, host_height = 0;
  for (const OutputSize& size : options.outputs) {
    host_width += size.width;
    host_height = std::max(host_height, size.height);
  }
  // Floating windows can be given exact sizes and positions, which tiling would override. Without
  // borders, the size asked for is the size cage gets to draw on.
  const auto sway_config =
      work_.write("sway.conf", fmt::format("output HEADLESS-1 mode {}x{}\n"
                                           "default_border none\n"
                                           "default_floating_border none\n"
                                           "xwayland disable\n"
                                           "for_window [app_id=\"wlroots\"] floating enable\n",
                                           host_width, host_height));
  // spawn_in_own_group passes on exactly the list it is given and adds nothing from this process's
  // environment, so even PATH and HOME must be named here.
  const std::vector<std::string> account_basics = {
      "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + (work_.path() / "home").string(),
      "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};

  UniqueFd host_log(
      ::open((work_.path() / "host.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  std::vector<std::string> host_environment = account_basics;
  host_environment.insert(host_environment.end(),
                          {"XDG_RUNTIME_DIR=" + host_runtime.string(), "WLR_BACKENDS=headless",
                           "SWAYSOCK=" + sway_ipc_});
  host_pid_ = spawn_in_own_group({.argv = as_account({"sway", "-c", sway_config.string()}),
                                  .environment = host_environment,
                                  .standard_output = host_log.get(),
                                  .standard_error = host_log.get()});
  const bool host_ready = poll_until(
      [&] {
        // The socket files appear before sway necessarily answers, so readiness also requires one
        // successful request.
        if (!wayland_socket_in(host_runtime) || !std::filesystem::exists(sway_ipc_)) return false;
        return run_process({"swaymsg", "-s", sway_ipc_, "-t", "get_outputs"}).exit_status == 0;
      },
      60s);
  if (!host_ready) {
    // No destructor runs for an object whose constructor throws, so the processes must be stopped
    // here. The logs are still there for diagnostics(), because work_ is destroyed only after the
    // exception leaves.
    stop();
    throw std::runtime_error("the headless host compositor did not start\n" + diagnostics());
  }
  // This is a full path. An absolute WAYLAND_DISPLAY is used as it stands, so cage can reach the
  // host although its own XDG_RUNTIME_DIR is a different directory.
  host_socket_ = *wayland_socket_in(host_runtime);

  // The build tree may lie where the account cannot go (below /root).
  GreeterBinaries binaries;
  for (std::string* binary : {&binaries.greeter, &binaries.fake_greetd}) {
    // The question is asked as the account itself, which covers the permissions of the directories
    // above the binary as well as its own mode.
    if (run_process(as_account({"test", "-x", *binary})).exit_status == 0) continue;
    const auto copy = work_.path() / "bin" / std::filesystem::path(*binary).filename();
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(*binary, copy, std::filesystem::copy_options::overwrite_existing);
    *binary = copy.string();
  }
  GreeterCommand greeter = prepare_greeter_command(work_, options.greeter, binaries);

  // cage starts its client at once; the client waits until the outputs
  // have their sizes, so that the greeter's first layout is the real one.
  const auto ready = work_.path() / "outputs-ready";
  // The script records its pid and then replaces itself by exec, which keeps the pid. client.pid
  // therefore names the greeter command afterwards, and greeter_running() and stop() rely on that.
  const auto start = work_.write(
      "start-when-ready",
      fmt::format("#!/bin/sh\necho $$ > '{}'\nwhile [ ! -e '{}' ]; do sleep 0.05; done\n"
                  "exec \"$@\"\n",
                  (work_.path() / "client.pid").string(), ready.string()));
  ::chmod(start.c_str(), 0755);

  std::vector<std::string> cage = {"cage", "-d"};
  cage.insert(cage.end(), options.cage_arguments.begin(), options.cage_arguments.end());
  cage.insert(cage.end(), {"--", start.string()});
  cage.insert(cage.end(), greeter.greeter.begin(), greeter.greeter.end());
  // The words nest from the outside in: sandbox, setpriv, cage, the start script, the greeter
  // command. The sandbox is thus started under this process's account, and the change of account
  // happens inside it.
  std::vector<std::string> argv = std::move(greeter.sandbox);
  argv.push_back("--");
  for (std::string& word : as_account(std::move(cage))) argv.push_back(std::move(word));

  std::vector<std::string> cage_environment = account_basics;
  cage_environment.insert(
      cage_environment.end(),
      {"XDG_RUNTIME_DIR=" + cage_runtime.string(), "WAYLAND_DISPLAY=" + host_socket_,
       "WLR_BACKENDS=wayland", fmt::format("WLR_WL_OUTPUTS={}", options.outputs.size()),
       "GDK_BACKEND=wayland", "NO_COLOR=1", "NO_AT_BRIDGE=1", "GTK_A11Y=none",
       "XDG_CONFIG_HOME=" + (work_.path() / "config").string()});
  for (std::string& entry : sanitizer_environment(work_)) cage_environment.push_back(entry);
  cage_environment.insert(cage_environment.end(), options.greeter.environment.begin(),
                          options.greeter.environment.end());
  UniqueFd output(::open((work_.path() / "output.txt").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  UniqueFd error(
      ::open((work_.path() / "error.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  // This pid belongs to the outermost command of the chain, the sandbox, and not to cage or the
  // greeter. It leads the process group that stop() falls back on.
  cage_root_pid_ = spawn_in_own_group({.argv = argv,
                                       .environment = cage_environment,
                                       .standard_output = output.get(),
                                       .standard_error = error.get()});

  const bool cage_ready = poll_until(
      [&] {
        if (!wayland_socket_in(cage_runtime)) return false;
        // Each attempt starts afresh, so the count below reflects one reading of the tree and not
        // windows gathered over several.
        output_windows_.clear();
        for (const HostWindow& window : host_windows(host_tree())) {
          if (!window.title.starts_with(kOutputTitlePrefix)) continue;
          // The ids must be taken now, while the client still waits: once it shows a window, the
          // titles no longer tell the outputs apart. Later calls go by id alone.
          output_windows_.emplace(window.title.substr(kOutputTitlePrefix.size()), window.id);
        }
        return output_windows_.size() == options.outputs.size();
      },
      60s);
  if (!cage_ready) {
    stop();
    throw std::runtime_error("cage did not open its outputs\n" + diagnostics());
  }
  cage_socket_ = *wayland_socket_in(cage_runtime);
  place_outputs(options.outputs);

  // The script tests only that this file exists, so it may be empty. It must come after
  // place_outputs, or the greeter would lay itself out for sizes that are about to change.
  work_.write("outputs-ready", "");
  // The greeter's window covers cage's black background on every output.
  for (const std::string& name : outputs()) {
    const Screenshot shot =
        wait_for_screen(name, [](const Screenshot& shot) { return !mostly_black(shot); });
    // wait_for_screen also returns its last shot when the condition was never met, so the result
    // has to be tested again.
    if (mostly_black(shot)) {
      stop();
      throw std::runtime_error("the greeter's window did not show on " + name + "\n" +
                               diagnostics());
    }
  }
}

NestedOutputs::~NestedOutputs() { stop(); }

std::vector<std::string> NestedOutputs::as_account(std::vector<std::string> command) const {
  // --clear-groups drops the supplementary groups of the calling account, and the last "--" keeps
  // setpriv from reading the command's own options. {"test", "-x", "/b"} becomes setpriv, its
  // options, "--", test, -x, /b.
  std::vector<std::string> argv = {"setpriv", fmt::format("--reuid={}", uid_),
                                   fmt::format("--regid={}", gid_), "--clear-groups", "--"};
  argv.insert(argv.end(), std::make_move_iterator(command.begin()),
              std::make_move_iterator(command.end()));
  return argv;
}

std::string NestedOutputs::swaymsg(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {"swaymsg", "-s", sway_ipc_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessResult result = run_process(argv);
  if (result.exit_status != 0) {
    throw std::runtime_error("swaymsg failed: " + result.standard_output + result.standard_error);
  }
  return result.standard_output;
}

// The exit status is not looked at: the startup poll reads the tree repeatedly, and host_windows
// turns unusable text into an empty list.
std::string NestedOutputs::host_tree() const {
  return run_process({"swaymsg", "-s", sway_ipc_, "-r", "-t", "get_tree"}).standard_output;
}

std::vector<std::string> NestedOutputs::outputs() const {
  const auto windows = host_windows(host_tree());
  std::vector<std::string> names;
  for (const auto& [name, id] : output_windows_) {
    // The map still holds outputs whose window has been closed, so the host's current tree
    // decides. Names come in the map's string order, where "WL-10" precedes "WL-2".
    if (std::ranges::find(windows, id, &HostWindow::id) != windows.end()) names.push_back(name);
  }
  return names;
}

std::string NestedOutputs::criteria(std::string_view output) const {
  // Knows the outputs recorded at startup. Removing one leaves its entry here, so an unknown name
  // throws but a removed one does not.
  auto found = output_windows_.find(std::string(output));
  if (found == output_windows_.end()) {
    throw std::runtime_error("there is no output " + std::string(output));
  }
  return fmt::format("[con_id={}]", found->second);
}

void NestedOutputs::place_outputs(const std::vector<OutputSize>& sizes) {
  int x = 0;
  for (std::size_t index = 0; index < sizes.size(); ++index) {
    // The comma chains both commands under the same criteria. With widths 1024 and 1280, WL-1 goes
    // to x = 0 and WL-2 to x = 1024.
    swaymsg({fmt::format("{} resize set {} px {} px, move absolute position {} 0",
                         criteria(fmt::format("WL-{}", index + 1)), sizes[index].width,
                         sizes[index].height, x)});
    x += sizes[index].width;
  }
  // A second pass, so that all windows have been asked to change before the first wait. What
  // counts is the picture from cage, since the host can resize a window before cage has followed.
  for (std::size_t index = 0; index < sizes.size(); ++index) {
    const std::string name = fmt::format("WL-{}", index + 1);
    const bool sized = poll_until(
        [&] {
          try {
            const Screenshot shot = screenshot(name);
            return shot.width == sizes[index].width && shot.height == sizes[index].height;
          } catch (const std::runtime_error&) {
            return false;
          }
        },
        60s, 100ms);
    if (!sized) {
      stop();
      throw std::runtime_error("cage did not take the size of " + name + "\n" + diagnostics());
    }
  }
}

Screenshot NestedOutputs::screenshot(std::string_view output) const {
  ProcessOptions options;
  // A name without "=" removes the variable (see environment_with). grim then depends only on the
  // full socket path and not on this process's runtime directory.
  options.environment = {"WAYLAND_DISPLAY=" + cage_socket_, "XDG_RUNTIME_DIR"};
  ProcessResult shot = run_process({"grim", "-t", "ppm", "-o", std::string(output), "-"}, options);
  auto parsed = parse_ppm(shot.standard_output);
  if (shot.exit_status != 0 || !parsed) {
    throw std::runtime_error("grim -o " + std::string(output) + " failed: " + shot.standard_error);
  }
  return std::move(*parsed);
}

Screenshot NestedOutputs::settled_screenshot(std::string_view output,
                                             std::chrono::milliseconds timeout) const {
  Screenshot last = screenshot(output);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The deadline is checked between rounds, so a shot already under way may run past it. A timeout
  // of zero throws without comparing anything.
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(150ms);
    Screenshot next = screenshot(output);
    if (count_differing_pixels(last, next) == 0) return next;
    // The next round compares against this newer shot, so a slow change keeps the wait going until
    // two neighbouring shots agree.
    last = std::move(next);
  }
  throw std::runtime_error("the screen did not settle");
}

Screenshot NestedOutputs::wait_for_screen(std::string_view output,
                                          const std::function<bool(const Screenshot&)>& condition,
                                          std::chrono::milliseconds timeout) const {
  std::optional<Screenshot> last;
  poll_until(
      [&] {
        // Each round may itself use the full timeout to settle, so the whole call can take longer
        // than one timeout. A screen that does not settle throws from here instead of counting as
        // an unmet condition.
        last = settled_screenshot(output, timeout);
        return condition(*last);
      },
      timeout, 100ms);
  return std::move(*last);
}

void NestedOutputs::remove_output(std::string_view output) {
  // The check that follows reads the host's tree: the output counts as gone once its window is no
  // longer listed there.
  swaymsg({criteria(output) + " kill"});
  const bool removed = poll_until(
      [&] {
        const auto names = outputs();
        return std::ranges::find(names, output) == names.end();
      },
      60s);
  if (!removed) throw std::runtime_error("cage kept its output " + std::string(output));
}

void NestedOutputs::resize_output(std::string_view output, OutputSize size) {
  // The host's screen keeps the size computed in the constructor, and the other windows are not
  // placed again.
  swaymsg({fmt::format("{} resize set {} px {} px", criteria(output), size.width, size.height)});
  const bool sized = poll_until(
      [&] {
        // A shot can fail while the output changes size; that means "not yet" and the poll goes
        // on.
        try {
          const Screenshot shot = screenshot(output);
          return shot.width == size.width && shot.height == size.height;
        } catch (const std::runtime_error&) {
          return false;
        }
      },
      60s, 100ms);
  if (!sized) throw std::runtime_error("cage did not take the new size of " + std::string(output));
}

void NestedOutputs::send_keys(const std::vector<std::string>& keys) const {
  // Through the host, which passes them to cage as to any focused window.
  std::vector<std::string> argv = {std::string(ORLUNE_SOURCE_DIR) + "/tests/support/wayland-keys",
                                   host_socket_};
  argv.insert(argv.end(), keys.begin(), keys.end());
  ProcessResult result = run_process(argv);
  if (result.exit_status != 0) {
    throw std::runtime_error("wayland-keys failed: " + result.standard_error);
  }
}

void NestedOutputs::type(std::string_view text) const { send_keys({"--text", std::string(text)}); }

void NestedOutputs::key(std::string_view name) const { send_keys({"--key", std::string(name)}); }

std::string NestedOutputs::output() const { return read_file(work_.path() / "output.txt"); }

bool NestedOutputs::wait_for_output(std::string_view text, int count,
                                    std::chrono::milliseconds timeout) const {
  const auto path = work_.path() / "output.txt";
  // Counts from the start of the file, so earlier occurrences are included. To wait for a new one
  // after two have been seen, pass 3.
  return poll_until([&] { return count_in_file(path, text) >= count; }, timeout);
}

bool NestedOutputs::greeter_running() const {
  const std::string pid = read_file(work_.path() / "client.pid");
  // An empty file means that the start script has not yet written its pid, which is reported as
  // not running.
  return !pid.empty() && process_alive(std::stoi(pid));
}

std::string NestedOutputs::diagnostics() const {
  // Files that do not exist yet read as empty, so this can be called at any stage of startup.
  return "host log:\n" + read_file(work_.path() / "host.log") + "\ncage and greeter output:\n" +
         read_file(work_.path() / "output.txt") + "\ncage and greeter errors:\n" +
         read_file(work_.path() / "error.txt");
}

// Can be called repeatedly: each pid is reset to -1 once its process is reaped, and the destructor
// then finds nothing left to do. The host goes last because cage's outputs are windows in it.
void NestedOutputs::stop() {
  // The client first: cage ends with it and cleans up after itself, which
  // it does not do when it is the one stopped.
  if (cage_root_pid_ > 0) {
    const std::string pid = read_file(work_.path() / "client.pid");
    if (!pid.empty()) kill_tree(std::stoi(pid));
    // If the client never wrote its pid, or cage does not end within ten seconds, the whole
    // process group is killed instead.
    if (!reap_within(cage_root_pid_, 10s)) kill_group_and_reap(cage_root_pid_);
    cage_root_pid_ = -1;
  }
  if (host_pid_ > 0) {
    ::kill(host_pid_, SIGTERM);
    if (!reap_within(host_pid_, 10s)) kill_group_and_reap(host_pid_);
    // Anything left in the host's group.
    ::kill(-host_pid_, SIGKILL);
    host_pid_ = -1;
  }
}

}  // namespace orlune::testing
