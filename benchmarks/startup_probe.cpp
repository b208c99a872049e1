// Starts a GTK program under an X server and measures, from the moment it
// is executed: when its first top-level window is mapped, when that window
// is first painted (the first damage the X server reports on it) and the
// processor time the program had used by then, its resident memory a few
// seconds in, and, in windows of time afterwards, the processor time it uses
// and how often its main thread wakes up (voluntary context switches).
// Prints one JSON object.
//
// The figures after the first paint are read from the process that owns the
// window (its _NET_WM_PID), so PROGRAM may be a wrapper that starts the GTK
// program, such as the fake greetd.
//
//   startup_probe [--settle SECONDS] [--idle SECONDS] [--window NAME:FROM:LENGTH]...
//                 [--key-at SECONDS] [--on-paint COMMAND] [--timeout SECONDS] -- PROGRAM [ARGS...]
//
// --settle: when the memory is read (and the "idle" window starts), in
// seconds from the start; --idle: the length of the "idle" window. Each
// --window replaces it with a window of its own, FROM seconds after the start
// and LENGTH long, reported as NAME_cpu_percent and NAME_wakeups_per_10s.
// --key-at: a key ("a") is typed into the window at that time (xdotool). --on-paint:
// a shell command run at the first paint with PROBE_PID set to the window's
// process (e.g. to dump a profile). --timeout: how long to wait for the
// first paint (default 60 s).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::optional<pid_t> window_pid(Display* display, Window window) {
  Atom property = XInternAtom(display, "_NET_WM_PID", True);
  if (property == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &remaining, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  pid_t pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return pid;
}

long resident_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

pid_t parent_pid(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

// Voluntary context switches of the process's main thread: each one is a
// sleep that something ended, so the count is the number of wake-ups.
long main_thread_wakeups(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/task/{}/status", pid, pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      return std::strtol(line.c_str() + 24, nullptr, 10);
    }
  }
  return -1;
}

// User plus system time of every thread, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> values;
  std::string value;
  while (fields >> value) values.push_back(value);
  // After the command: state is field 3; utime and stime are fields 14 and 15.
  if (values.size() < 13) return -1;
  return std::stol(values[11]) + std::stol(values[12]);
}

struct TimeWindow {
  std::string name;
  double from_seconds = 0;
  double length_seconds = 0;
};

std::optional<TimeWindow> parse_window(const std::string& text) {
  const auto first = text.find(':');
  const auto second = text.find(':', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  return TimeWindow{text.substr(0, first),
                    std::atof(text.substr(first + 1, second - first - 1).c_str()),
                    std::atof(text.substr(second + 1).c_str())};
}

// Gives the window the keyboard focus and types one key into it, as the
// tests do (xdotool).
void type_key(Window window) {
  const std::string command = fmt::format("xdotool windowfocus --sync {} key a", window);
  if (std::system(command.c_str()) != 0) fmt::print(stderr, "startup_probe: xdotool failed\n");
}

}  // namespace

int main(int argc, char** argv) {
  double settle_seconds = 3;
  double idle_seconds = 30;
  double timeout_seconds = 60;
  std::optional<double> key_at_seconds;
  std::string on_paint;
  std::vector<TimeWindow> windows;
  int first = 1;
  for (; first < argc; ++first) {
    std::string argument = argv[first];
    if (argument == "--settle" && first + 1 < argc) {
      settle_seconds = std::atof(argv[++first]);
    } else if (argument == "--idle" && first + 1 < argc) {
      idle_seconds = std::atof(argv[++first]);
    } else if (argument == "--timeout" && first + 1 < argc) {
      timeout_seconds = std::atof(argv[++first]);
    } else if (argument == "--key-at" && first + 1 < argc) {
      key_at_seconds = std::atof(argv[++first]);
    } else if (argument == "--on-paint" && first + 1 < argc) {
      on_paint = argv[++first];
    } else if (argument == "--window" && first + 1 < argc) {
      auto window = parse_window(argv[++first]);
      if (!window) {
        fmt::print(stderr, "startup_probe: --window takes NAME:FROM:LENGTH\n");
        return 2;
      }
      windows.push_back(*window);
    } else if (argument == "--") {
      ++first;
      break;
    }
  }
  if (first >= argc) {
    fmt::print(stderr,
               "usage: startup_probe [--settle S] [--idle S] [--window NAME:FROM:LENGTH]... "
               "[--key-at S] [--on-paint COMMAND] [--timeout S] -- PROGRAM [ARGS...]\n");
    return 2;
  }

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    fmt::print(stderr, "startup_probe: cannot open the X display\n");
    return 2;
  }
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    fmt::print(stderr, "startup_probe: the X server lacks DAMAGE\n");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const auto start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    execvp(argv[first], argv + first);
    _exit(127);
  }

  std::optional<double> mapped_ms, painted_ms;
  Damage damage = 0;
  Window mapped_window = None;
  const auto give_up = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(timeout_seconds));
  while (!painted_ms && Clock::now() < give_up) {
    if (XPending(display) == 0) {
      pollfd connection{ConnectionNumber(display), POLLIN, 0};
      poll(&connection, 1, 100);
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        fmt::print(stderr, "startup_probe: the program ended before its first paint\n");
        return 1;
      }
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && !mapped_ms) {
      // The window's pid property may be set just before it is mapped; one
      // top-level window is all a probe run shows, so accept it when unset.
      auto owner = window_pid(display, event.xmap.window);
      if (!owner || *owner == child || parent_pid(*owner) == child) {
        mapped_ms = milliseconds_since(start);
        mapped_window = event.xmap.window;
        damage = XDamageCreate(display, event.xmap.window, XDamageReportNonEmpty);
        // What the server drew while mapping (the window's background) is
        // not the program's paint: clear it and drop its notifications.
        XSync(display, False);
        XDamageSubtract(display, damage, None, None);
        XSync(display, False);
        XEvent stale;
        while (XCheckTypedEvent(display, damage_event + XDamageNotify, &stale)) {
        }
      }
    } else if (event.type == damage_event + XDamageNotify && damage != 0) {
      painted_ms = milliseconds_since(start);
    }
  }
  if (!painted_ms) {
    kill(child, SIGKILL);
    fmt::print(stderr, "startup_probe: no paint within {} s\n", timeout_seconds);
    return 1;
  }

  // The processor time to the first paint: unlike the wall time, a busy
  // machine hardly changes it.
  const pid_t measured = window_pid(display, mapped_window).value_or(child);
  const long paint_ticks = cpu_ticks(measured);
  if (!on_paint.empty()) {
    ::setenv("PROBE_PID", std::to_string(measured).c_str(), 1);
    if (std::system(on_paint.c_str()) != 0)
      fmt::print(stderr, "startup_probe: --on-paint failed\n");
  }

  const auto at = [start](double seconds) {
    return start +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  std::this_thread::sleep_until(at(settle_seconds));
  const long rss = resident_kib(measured);

  if (windows.empty()) windows.push_back({"idle", settle_seconds, idle_seconds});
  std::ranges::sort(windows, {}, &TimeWindow::from_seconds);
  std::string window_figures;
  bool key_typed = false;
  for (const TimeWindow& window : windows) {
    if (key_at_seconds && !key_typed && *key_at_seconds <= window.from_seconds) {
      std::this_thread::sleep_until(at(*key_at_seconds));
      type_key(mapped_window);
      key_typed = true;
    }
    std::this_thread::sleep_until(at(window.from_seconds));
    const long ticks_before = cpu_ticks(measured);
    const long wakeups_before = main_thread_wakeups(measured);
    const auto window_start = Clock::now();
    std::this_thread::sleep_until(at(window.from_seconds + window.length_seconds));
    const long ticks_after = cpu_ticks(measured);
    const long wakeups_after = main_thread_wakeups(measured);
    const double wall = std::chrono::duration<double>(Clock::now() - window_start).count();
    const double cpu_percent =
        wall > 0 ? 100.0 * (ticks_after - ticks_before) / sysconf(_SC_CLK_TCK) / wall : 0;
    const double wakeups_per_10s = wall > 0 ? 10.0 * (wakeups_after - wakeups_before) / wall : 0;
    window_figures +=
        fmt::format(", \"{0}_cpu_percent\": {1:.3f}, \"{0}_wakeups_per_10s\": {2:.1f}", window.name,
                    cpu_percent, wakeups_per_10s);
  }

  if (measured != child) kill(measured, SIGTERM);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  XCloseDisplay(display);
  fmt::print(
      "{{\"map_ms\": {:.1f}, \"paint_ms\": {:.1f}, \"paint_cpu_ms\": {:.0f}, \"rss_kib\": {}{}}}\n",
      *mapped_ms, *painted_ms, 1000.0 * paint_ticks / sysconf(_SC_CLK_TCK), rss, window_figures);
  return 0;
}
