#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

// A deadline for a helper process (the picture decoder, the account
// lookup), counted in the child's own time: what it spends waiting for a
// processor on a busy machine is added to it, up to a longest wait in all.
// A child that hangs (blocked in a file system, waiting on a lock or a
// directory server) waits for no processor and is given up on time.
namespace orlune {

class ProcessDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // Counts from now for the child `pid`.
  ProcessDeadline(pid_t pid, std::chrono::milliseconds allowed,
                  std::chrono::milliseconds longest_wait);

  // When to look again whether it has passed.
  Clock::time_point give_up() const { return give_up_; }

  // Whether it has passed, once the child's wait for a processor since the
  // start is added.
  bool passed();

 private:
  pid_t pid_;
  Clock::time_point started_;
  std::chrono::milliseconds allowed_;
  std::chrono::milliseconds longest_wait_;
  std::optional<std::chrono::nanoseconds> queued_at_start_;
  Clock::time_point give_up_;
};

// The milliseconds from now until `deadline`, for poll(): 0 once it has
// passed.
int milliseconds_until(ProcessDeadline::Clock::time_point deadline);

}  // namespace orlune
