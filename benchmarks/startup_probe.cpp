// Starts a GTK program under an X server and measures, from the moment it
// is executed: when its first top-level window is mapped, when that window
// is first painted (the first damage the X server reports on it), its
// resident memory a few seconds in, and, while it sits idle afterwards, the
// processor time it uses and how often its main thread wakes up (voluntary
// context switches). Prints one JSON object.
//
// The figures after the first paint are read from the process that owns the
// window (its _NET_WM_PID), so PROGRAM may be a wrapper that starts the GTK
// program, such as the fake greetd.
//
//   startup_probe [--settle SECONDS] [--idle SECONDS] -- PROGRAM [ARGS...]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace

int main(int argc, char** argv) {
  double settle_seconds = 3;
  double idle_seconds = 30;
  int first = 1;
  for (; first < argc; ++first) {
    std::string argument = argv[first];
    if (argument == "--settle" && first + 1 < argc) {
      settle_seconds = std::atof(argv[++first]);
    } else if (argument == "--idle" && first + 1 < argc) {
      idle_seconds = std::atof(argv[++first]);
    } else if (argument == "--") {
      ++first;
      break;
    }
  }
  if (first >= argc) {
    fmt::print(stderr, "usage: startup_probe [--settle S] [--idle S] -- PROGRAM [ARGS...]\n");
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
  const auto give_up = start + std::chrono::seconds(60);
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
    fmt::print(stderr, "startup_probe: no paint within 60 s\n");
    return 1;
  }

  const auto settle_until = start + std::chrono::duration<double>(settle_seconds);
  std::this_thread::sleep_until(settle_until);
  const pid_t measured = window_pid(display, mapped_window).value_or(child);
  const long rss = resident_kib(measured);

  const long ticks_before = cpu_ticks(measured);
  const long wakeups_before = main_thread_wakeups(measured);
  const auto idle_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
  const long ticks_after = cpu_ticks(measured);
  const long wakeups_after = main_thread_wakeups(measured);
  const double idle_wall = std::chrono::duration<double>(Clock::now() - idle_start).count();
  const double idle_cpu_percent =
      idle_wall > 0 ? 100.0 * (ticks_after - ticks_before) / sysconf(_SC_CLK_TCK) / idle_wall : 0;

  if (measured != child) kill(measured, SIGTERM);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  XCloseDisplay(display);
  const double idle_wakeups_per_10s =
      idle_wall > 0 ? 10.0 * (wakeups_after - wakeups_before) / idle_wall : 0;
  fmt::print(
      "{{\"map_ms\": {:.1f}, \"paint_ms\": {:.1f}, \"rss_kib\": {}, \"idle_cpu_percent\": {:.3f}, "
      "\"idle_wakeups_per_10s\": {:.1f}}}\n",
      *mapped_ms, *painted_ms, rss, idle_cpu_percent, idle_wakeups_per_10s);
  return 0;
}
