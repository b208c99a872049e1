#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/error.hpp"
#include "support/fd.hpp"

namespace orlune {

// The screen reader that the accessibility menu switches on and off: the
// command of `[accessibility] screen_reader`, run as a child of the greeter
// in a process group of its own, so that it and whatever it starts stop
// together. Nothing of it may run on into the user's session: the greeter
// stops it on its way out, before greetd starts the session, and the kernel
// kills it should the greeter die first.
class ScreenReader {
 public:
  static constexpr std::chrono::milliseconds kDefaultStopGrace{1000};

  // `command_line` is split into words like a shell command line; no shell
  // runs it. Starts nothing yet.
  explicit ScreenReader(std::string command_line,
                        std::chrono::milliseconds stop_grace = kDefaultStopGrace);
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;
  // Stops the command and waits until it is stopped.
  ~ScreenReader();

  const std::string& command_line() const { return command_line_; }

  // Starts the command with the greeter's environment but GREETD_SOCK (the
  // greeter's connection to greetd is for the greeter alone) and /dev/null
  // as its input; it gets SIGKILL if the greeter dies. Call it on the main
  // thread, which lives as long as the greeter: the kernel sends that
  // signal when the thread that started the command ends. Does nothing
  // while it runs; after it has ended by itself, starts it again. A command
  // line that does not split, or a program that cannot be started, logs
  // one warning and returns the reason.
  Result<void> start();

  // Stops the command without waiting for it: from now on it is not
  // running, and on a thread of its own it gets SIGTERM, with whatever it
  // started (helpers that left its group or session too), then a wait of at
  // most the grace, then SIGKILL to whatever is left; all are reaped. Does
  // nothing when nothing was started.
  void stop();

  // Waits until every stop under way has ended: at most the grace and as
  // long again for what had to be killed.
  void wait_until_stopped();

  // Whether the command was started, has not been stopped and has not ended
  // by itself.
  bool running() const;

  // The command's process id, which is also its process group; absent when
  // nothing was started.
  std::optional<pid_t> process_id() const;

 private:
  std::string command_line_;
  std::chrono::milliseconds stop_grace_;
  pid_t pid_ = -1;
  // Readable once the command has ended; empty where the kernel has no
  // process descriptors.
  UniqueFd pidfd_;
  std::vector<std::thread> stopping_;
};

}  // namespace orlune
