#include "screen_reader.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/descendants.hpp"
#include "support/log.hpp"
#include "support/shell.hpp"
#include "support/spawn.hpp"

namespace orlune {

namespace {

constexpr std::string_view kTarget = "orlune_greeter::screen_reader";

// How long whatever had to be killed is given to be gone: a process stuck
// in a file system cannot die until it returns, and is left behind.
constexpr std::chrono::milliseconds kKillWait{1000};

Result<SpawnedChild> start_in_own_group(const std::vector<std::string>& words) {
  SpawnSetup setup;
  // A group of its own: one signal reaches the reader and its helpers.
  setup.own_process_group();
  // A crashed greeter must not leave it speaking on into a session.
  setup.end_with_parent();
  // The greeter ignores SIGPIPE and may block signals on this thread; the
  // reader starts with every signal at its default and none blocked.
  setup.default_signals();
  // Nothing of the greeter's but its standard output and error: no input
  // to read from, and no descriptor (greetd's socket among them) to keep.
  setup.input_from_null_device();
  setup.close_descriptors_from(3);
  // The greeter's own environment but its connection to greetd, which
  // would let the reader log someone in.
  return setup.start(words, ChildEnvironment::inherited_without({"GREETD_SOCK"}),
                     ProgramLookup::SearchPath);
}

// Waits until process `pid` has ended, without reaping it, for at most
// `timeout`. Returns whether it ended.
bool wait_for_end(pid_t pid, int pidfd, std::chrono::milliseconds timeout) {
  if (pidfd >= 0) {
    pollfd watch{.fd = pidfd, .events = POLLIN, .revents = 0};
    int ready = -1;
    do {
      ready = ::poll(&watch, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
  }
  // Without a process descriptor: look now and then.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Ends the command `pid` and everything below it, on a thread of its own.
// The command stays unreaped until the end, so its process id, which names
// the group, cannot pass to another process while the group is signalled.
void end_reader(pid_t pid, UniqueFd pidfd, std::chrono::milliseconds grace) {
  // Held before any signal: once the command has ended, what it started
  // belongs to the greeter (a child subreaper), no longer below it. Helpers
  // that called setsid are out of the group but still below it.
  std::vector<HeldProcess> helpers = living_descendants(pid);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  ::kill(-pid, SIGTERM);
  signal_each(helpers, SIGTERM);
  const bool ended = wait_for_end(pid, pidfd.get(), grace);
  wait_for_all(helpers, deadline);
  // What a command that did not end started meanwhile.
  for (HeldProcess& late : living_descendants(pid)) helpers.push_back(std::move(late));
  // Whatever is left: the command itself when it did not end in time, or
  // helpers that outlived it.
  ::kill(-pid, SIGKILL);
  signal_each(helpers, SIGKILL);
  const bool gone = ended || wait_for_end(pid, pidfd.get(), kKillWait);
  wait_for_all(helpers, std::chrono::steady_clock::now() + kKillWait);
  int status = 0;
  if (gone) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  reap_ended_children(helpers);
  log::info(kTarget, ended ? "screen reader stopped" : "screen reader killed",
            {log::bare("pid", std::to_string(pid))});
}

}  // namespace

ScreenReader::ScreenReader(std::string command_line, std::chrono::milliseconds stop_grace)
    : command_line_(std::move(command_line)), stop_grace_(stop_grace) {}

ScreenReader::~ScreenReader() {
  stop();
  wait_until_stopped();
}

Result<void> ScreenReader::start() {
  if (running()) return {};
  // One that ended by itself may have left helpers in its group.
  stop();

  const auto fail = [this](const Error& error) -> Result<void> {
    log::warn(kTarget, "could not start screen reader",
              {log::outside("command", command_line_), log::bare("error", error.message())});
    return std::unexpected(error);
  };
  auto words = split_shell_words(command_line_);
  if (!words) return fail(Error("the command line does not split into words"));
  if (words->empty()) return fail(Error("the command line is empty"));
  auto child = start_in_own_group(*words);
  if (!child) return fail(child.error());

  pid_ = child->pid;
  pidfd_ = std::move(child->pidfd);
  log::info(kTarget, "screen reader started",
            {log::outside("command", command_line_), log::bare("pid", std::to_string(pid_))});
  return {};
}

void ScreenReader::stop() {
  if (pid_ < 0) return;
  const pid_t pid = std::exchange(pid_, -1);
  UniqueFd pidfd = std::move(pidfd_);
  // The window goes on meanwhile: a reader that ignores SIGTERM holds up
  // nothing but this thread.
  try {
    stopping_.emplace_back(end_reader, pid, std::move(pidfd), stop_grace_);
  } catch (const std::system_error&) {
    // No thread to be had: the stop waits here, bounded all the same.
    end_reader(pid, std::move(pidfd), stop_grace_);
  }
}

void ScreenReader::wait_until_stopped() {
  for (std::thread& stopping : stopping_) stopping.join();
  stopping_.clear();
}

bool ScreenReader::running() const {
  if (pid_ < 0) return false;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return false;
  }
  return info.si_pid != pid_;
}

std::optional<pid_t> ScreenReader::process_id() const {
  if (pid_ < 0) return std::nullopt;
  return pid_;
}

}  // namespace orlune
