#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "support/fd.hpp"

// The processes below a process, found in /proc, and how they are ended.
// Each is held by a process descriptor from the moment it is found: a
// signal then reaches that process and never a later one that was given
// its id.
namespace orlune {

struct HeldProcess {
  pid_t pid = -1;
  UniqueFd pidfd;
};

// Every process below `root` (its children, theirs, and so on) that has
// not ended, as /proc shows them now; not `root` itself. One that has
// ended and waits to be reaped is left out: nothing can end it again.
std::vector<HeldProcess> living_descendants(pid_t root);

// Sends `signal` to each process that has not ended.
void signal_each(const std::vector<HeldProcess>& processes, int signal);

// Waits until every process has ended, at most until `deadline`. Returns
// whether they all have.
bool wait_for_all(const std::vector<HeldProcess>& processes,
                  std::chrono::steady_clock::time_point deadline);

// Reaps each process that has ended and is a child of this process (a
// child subreaper's adopted ones among them); leaves the others.
void reap_ended_children(const std::vector<HeldProcess>& processes);

struct EndedProcesses {
  std::size_t found = 0;
  // Those that did not end within the grace after SIGTERM.
  std::size_t killed = 0;
};

// SIGTERM to each, a wait of at most `grace` for all of them, SIGKILL to
// whatever is left and a wait of at most `grace` again, then the reaping
// of those that are this process's children. A process that cannot die
// (stuck in a file system) is left behind rather than waited for.
EndedProcesses end_processes(const std::vector<HeldProcess>& processes,
                             std::chrono::milliseconds grace);

}  // namespace orlune
