/*
 * Takes one snapshot of /proc, walks it from a root process downwards to collect what still runs
 * below it, and ends those processes with SIGTERM, then SIGKILL for what outlasts the grace.
 * living_descendants builds the list the other functions take, and end_processes calls them in
 * order. Once a process is listed, signals, waits and reaping go through its pidfd, not its id. A
 * child started after the snapshot is not in the list.
 */
#include "support/descendants.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orlune {

namespace {

// What /proc/PID/stat says of a process that matters here.
struct ProcessEntry {
  pid_t parent = -1;
  char state = '?';
  unsigned long long start_time = 0;
};

std::optional<ProcessEntry> read_entry(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  char buffer[1024];
  const ssize_t got = ::read(file.get(), buffer, sizeof buffer - 1);
  if (got <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  // The name, in parentheses, may hold anything, ')' and spaces among it.
  const std::size_t name_end = text.rfind(')');
  // A space and the state letter follow the name: in "42 (a) b) S 1" the last ')' is the one
  // before " S".
  if (name_end == std::string_view::npos || name_end + 2 >= text.size()) return std::nullopt;
  ProcessEntry entry;
  entry.state = text[name_end + 2];
  // Fields from the state on: state, ppid, ..., the 20th after the state
  // is the start time.
  std::string_view rest = text.substr(name_end + 4);
  // `rest` starts at the parent id, which makes that field 1 here and the start time field 19. A
  // text that ends early leaves the defaults, -1 and 0.
  for (int field = 1; field <= 19 && !rest.empty(); ++field) {
    const std::size_t space = rest.find(' ');
    const std::string_view value = rest.substr(0, space);
    if (field == 1) std::from_chars(value.data(), value.data() + value.size(), entry.parent);
    if (field == 19) std::from_chars(value.data(), value.data() + value.size(), entry.start_time);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return entry;
}

// Every process /proc lists now.
std::map<pid_t, ProcessEntry> all_processes() {
  std::map<pid_t, ProcessEntry> processes;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (!proc) return processes;
  while (const dirent* item = ::readdir(proc.get())) {
    pid_t pid = 0;
    const std::string_view name = item->d_name;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Skips names that are not digits to the end, such as "self".
    if (error != std::errc() || end != name.data() + name.size()) continue;
    if (auto entry = read_entry(pid)) processes.emplace(pid, *entry);
  }
  return processes;
}

// A descriptor for `pid` when it is still the process that was listed:
// the same start time once the descriptor holds it.
UniqueFd hold(pid_t pid, const ProcessEntry& listed) {
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) return pidfd;
  // Read after the open: the id may have passed to another process between the listing and the
  // open, and an earlier reading would not show it.
  const auto now = read_entry(pid);
  if (!now || now->start_time != listed.start_time) return UniqueFd();
  return pidfd;
}

bool has_ended(const HeldProcess& process, int timeout_ms) {
  // A pidfd turns readable when its process terminates, even before it is reaped. A timeout of 0
  // only asks.
  pollfd ended{process.pidfd.get(), POLLIN, 0};
  return ::poll(&ended, 1, timeout_ms) == 1;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  // Rounds up, so 0.4 ms left waits 1 ms instead of 0. A passed deadline clamps to 0, because poll
  // takes a negative timeout as no limit.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

}  // namespace

std::vector<HeldProcess> living_descendants(pid_t root) {
  const std::map<pid_t, ProcessEntry> processes = all_processes();
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, entry] : processes) children.emplace(entry.parent, pid);
  std::vector<HeldProcess> found;
  std::vector<pid_t> parents = {root};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto child = first; child != last; ++child) {
      // Pushed before the checks below, so the walk also goes through a process that is itself
      // left out.
      parents.push_back(child->second);
      const ProcessEntry& entry = processes.at(child->second);
      if (entry.state == 'Z' || entry.state == 'X') continue;
      if (UniqueFd pidfd = hold(child->second, entry)) {
        found.push_back({child->second, std::move(pidfd)});
      }
    }
  }
  return found;
}

void signal_each(const std::vector<HeldProcess>& processes, int signal) {
  for (const HeldProcess& process : processes) {
    if (has_ended(process, 0)) continue;
    ::syscall(SYS_pidfd_send_signal, process.pidfd.get(), signal, nullptr, 0);
  }
}

bool wait_for_all(const std::vector<HeldProcess>& processes,
                  std::chrono::steady_clock::time_point deadline) {
  for (const HeldProcess& process : processes) {
    // The deadline is shared: of 300 ms, a first process that takes 200 leaves 100 for the next.
    if (!has_ended(process, remaining_ms(deadline))) return false;
  }
  return true;
}

void reap_ended_children(const std::vector<HeldProcess>& processes) {
  for (const HeldProcess& process : processes) {
    siginfo_t info{};
    ::waitid(P_PIDFD, static_cast<id_t>(process.pidfd.get()), &info, WEXITED | WNOHANG);
  }
}

EndedProcesses end_processes(const std::vector<HeldProcess>& processes,
                             std::chrono::milliseconds grace) {
  EndedProcesses ended{.found = processes.size(), .killed = 0};
  signal_each(processes, SIGTERM);
  if (!wait_for_all(processes, std::chrono::steady_clock::now() + grace)) {
    // Counted before SIGKILL goes out, since afterwards these could not be told from the ones
    // SIGTERM ended.
    ended.killed = static_cast<std::size_t>(std::ranges::count_if(
        processes, [](const HeldProcess& process) { return !has_ended(process, 0); }));
    signal_each(processes, SIGKILL);
    wait_for_all(processes, std::chrono::steady_clock::now() + grace);
  }
  // Comes after the waits because WNOHANG passes over a child that is still running.
  reap_ended_children(processes);
  return ended;
}

}  // namespace orlune
