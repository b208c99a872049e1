/*
 * Extends a child's deadline by the time it was runnable but had no processor. The constructor
 * notes the queued time so far; once give_up() is reached, passed() reads it again and may move
 * the deadline, so a caller must fetch give_up() anew after passed() returns false.
 */
#include "support/process_deadline.hpp"

#include <algorithm>
#include <climits>
#include <fstream>
#include <string>

namespace orlune {

namespace {

// How long the process has waited for a processor while runnable, from
// /proc/PID/schedstat (its second field, in nanoseconds); none when the
// kernel does not say.
std::optional<std::chrono::nanoseconds> time_queued(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long running = 0;
  unsigned long long waiting = 0;
  if (!(schedstat >> running >> waiting)) return std::nullopt;
  return std::chrono::nanoseconds(waiting);
}

}  // namespace

ProcessDeadline::ProcessDeadline(pid_t pid, std::chrono::milliseconds allowed,
                                 std::chrono::milliseconds longest_wait)
    : pid_(pid),
      started_(Clock::now()),
      allowed_(allowed),
      longest_wait_(longest_wait),
      queued_at_start_(time_queued(pid)),
      give_up_(started_ + allowed) {}

bool ProcessDeadline::passed() {
  if (Clock::now() < give_up_) return false;
  const auto queued = time_queued(pid_);
  if (queued && queued_at_start_) {
    // Counted from the start each time, so no wait is added twice: 5 s allowed, 2 s queued and a
    // longest wait of 6 s give 6 s.
    give_up_ =
        std::min(started_ + longest_wait_,
                 started_ + allowed_ +
                     std::chrono::duration_cast<Clock::duration>(*queued - *queued_at_start_));
  }
  return Clock::now() >= give_up_;
}

int milliseconds_until(ProcessDeadline::Clock::time_point deadline) {
  // Rounded up, so that poll() does not wake just before the deadline.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - ProcessDeadline::Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

}  // namespace orlune
