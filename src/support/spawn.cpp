#include "support/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace orlune {

namespace {

// posix_spawn takes its strings through non-const pointers but leaves them
// as they are.
std::vector<char*> null_terminated(const std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (const std::string& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Where execvp would look for `program`, in its order: the program itself
// when it names a path, else each directory of PATH (an empty one is the
// current directory), as the C library's default when PATH is unset.
std::vector<std::string> program_candidates(const std::string& program, ProgramLookup lookup) {
  if (lookup == ProgramLookup::ExactPath || program.find('/') != std::string::npos) {
    return {program};
  }
  const char* path = std::getenv("PATH");
  std::string_view directories = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  for (;;) {
    const std::size_t colon = directories.find(':');
    const std::string_view directory = directories.substr(0, colon);
    candidates.push_back(std::string(directory.empty() ? "." : directory) + "/" + program);
    if (colon == std::string_view::npos) break;
    directories.remove_prefix(colon + 1);
  }
  return candidates;
}

// Closes every descriptor from `lowest` up but `kept`.
void close_from_except(int lowest, int kept) {
  if (kept < lowest) {
    ::close_range(static_cast<unsigned>(lowest), UINT_MAX, 0);
    return;
  }
  if (kept > lowest)
    ::close_range(static_cast<unsigned>(lowest), static_cast<unsigned>(kept - 1), 0);
  ::close_range(static_cast<unsigned>(kept + 1), UINT_MAX, 0);
}

// Runs the first candidate that can run, as execvp does: on to the next
// one unless the program is there but cannot run, and "permission denied"
// over "not found" once every one was tried. Returns why none ran.
int exec_first_candidate(const std::vector<std::string>& candidates, char* const* argv,
                         char* const* envp) noexcept {
  bool denied = false;
  int error = ENOENT;
  for (const std::string& candidate : candidates) {
    ::execve(candidate.c_str(), argv, envp);
    error = errno;
    if (error == EACCES) {
      denied = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
               error != ETIMEDOUT) {
      return error;
    }
  }
  return denied ? EACCES : error;
}

}  // namespace

ChildEnvironment ChildEnvironment::inherited_without(
    std::initializer_list<std::string_view> names) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    if (std::find(names.begin(), names.end(), name) == names.end()) entries.emplace_back(text);
  }
  return exactly(std::move(entries));
}

// Everything the forked child needs, made before the fork: the child
// allocates nothing and takes no lock, since another thread of the greeter
// may have held one at the moment of the fork.
struct SpawnSetup::ChildPlan {
  pid_t parent = -1;
  sigset_t mask;  // the one the program starts with
  std::vector<char*> argv;
  char* const* envp = nullptr;
  std::vector<std::string> candidates;
  int error_pipe = -1;
  // Above every descriptor the steps write to.
  int error_pipe_at_least = 3;
};

SpawnSetup::SpawnSetup() {
  note(posix_spawnattr_init(&attributes_));
  note(posix_spawn_file_actions_init(&actions_));
}

SpawnSetup::~SpawnSetup() {
  posix_spawn_file_actions_destroy(&actions_);
  posix_spawnattr_destroy(&attributes_);
}

void SpawnSetup::note(int error) {
  if (failure_ == 0) failure_ = error;
}

void SpawnSetup::use_flags(int flags) {
  flags_ = static_cast<short>(flags);
  note(posix_spawnattr_setflags(&attributes_, flags_));
}

void SpawnSetup::default_signals() {
  sigset_t signals;
  sigfillset(&signals);
  note(posix_spawnattr_setsigdefault(&attributes_, &signals));
  sigemptyset(&signals);
  note(posix_spawnattr_setsigmask(&attributes_, &signals));
  use_flags(flags_ | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

void SpawnSetup::own_process_group() {
  note(posix_spawnattr_setpgroup(&attributes_, 0));
  // Not both: a session leader may not move to another group.
  use_flags((flags_ & ~POSIX_SPAWN_SETSID) | POSIX_SPAWN_SETPGROUP);
}

void SpawnSetup::own_session() {
  use_flags((flags_ & ~POSIX_SPAWN_SETPGROUP) | POSIX_SPAWN_SETSID);
}

void SpawnSetup::end_with_parent() { end_with_parent_ = true; }

void SpawnSetup::input_from_null_device() {
  note(posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
  steps_.push_back({DescriptorStep::Kind::OpenNullInput});
}

void SpawnSetup::pass_descriptor(int descriptor, int target) {
  note(posix_spawn_file_actions_adddup2(&actions_, descriptor, target));
  steps_.push_back({DescriptorStep::Kind::Pass, descriptor, target});
}

void SpawnSetup::close_descriptors_from(int lowest) {
  note(posix_spawn_file_actions_addclosefrom_np(&actions_, lowest));
  steps_.push_back({DescriptorStep::Kind::CloseFrom, lowest});
}

Result<SpawnedChild> SpawnSetup::start(const std::vector<std::string>& arguments,
                                       const ChildEnvironment& environment,
                                       ProgramLookup lookup) const {
  if (failure_ != 0) return std::unexpected(Error(os_error_text(failure_)));
  if (arguments.empty()) return std::unexpected(Error("no program to start"));
  const std::vector<char*> argv = null_terminated(arguments);
  std::vector<char*> entries;
  if (environment.entries()) entries = null_terminated(*environment.entries());
  char* const* envp = environment.entries() ? entries.data() : environ;
  if (end_with_parent_) return start_forked(arguments, envp, lookup);

  pid_t pid = -1;
  const int error = lookup == ProgramLookup::SearchPath
                        ? posix_spawnp(&pid, argv[0], &actions_, &attributes_, argv.data(), envp)
                        : posix_spawn(&pid, argv[0], &actions_, &attributes_, argv.data(), envp);
  if (error != 0) return std::unexpected(Error(os_error_text(error)));
  // glibc 2.36 declares pidfd_open without C linkage for C++.
  return SpawnedChild{.pid = pid,
                      .pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))};
}

Result<SpawnedChild> SpawnSetup::start_forked(const std::vector<std::string>& arguments,
                                              char* const* environment,
                                              ProgramLookup lookup) const {
  ChildPlan plan;
  plan.parent = ::getpid();
  plan.argv = null_terminated(arguments);
  plan.envp = environment;
  plan.candidates = program_candidates(arguments.front(), lookup);
  for (const DescriptorStep& step : steps_) {
    plan.error_pipe_at_least = std::max(plan.error_pipe_at_least, step.target + 1);
  }
  // The child writes why its program did not start here; the pipe closes
  // unwritten when the program starts.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(Error(os_error_text(errno)));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  plan.error_pipe = write_end.get();

  // Every signal blocked across the fork, so that no handler of the
  // greeter's runs in the child before its own are reset.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  plan.mask = before;
  if (flags_ & POSIX_SPAWN_SETSIGMASK) sigemptyset(&plan.mask);
  const pid_t pid = ::_Fork();
  if (pid == 0) run_forked_child(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return std::unexpected(Error(os_error_text(fork_error)));
  write_end.reset();

  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(read_end.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(Error(os_error_text(child_error)));
  }
  return SpawnedChild{.pid = pid,
                      .pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))};
}

// In the forked child: system calls alone, each safe in a child forked from
// a process with threads, and the plan's memory read, never written.
void SpawnSetup::run_forked_child(const ChildPlan& plan) const noexcept {
  const int error_pipe = ::fcntl(plan.error_pipe, F_DUPFD_CLOEXEC, plan.error_pipe_at_least);
  const auto fail = [error_pipe](int error) {
    [[maybe_unused]] ssize_t written = ::write(error_pipe, &error, sizeof error);
    ::_exit(127);
  };
  if (error_pipe < 0) ::_exit(127);
  // A handler of the greeter's would run the greeter's code in the child.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) != 0) continue;
    const bool handled = action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
    if (handled || (flags_ & POSIX_SPAWN_SETSIGDEF)) {
      action = {};
      action.sa_handler = SIG_DFL;
      ::sigaction(signal, &action, nullptr);
    }
  }
  if ((flags_ & POSIX_SPAWN_SETSID) && ::setsid() < 0) fail(errno);
  if ((flags_ & POSIX_SPAWN_SETPGROUP) && ::setpgid(0, 0) != 0) fail(errno);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The greeter may have ended before the signal was asked for.
  if (::getppid() != plan.parent) ::_exit(127);
  for (const DescriptorStep& step : steps_) {
    if (step.kind == DescriptorStep::Kind::OpenNullInput) {
      const int null_device = ::open("/dev/null", O_RDONLY);
      if (null_device < 0) fail(errno);
      if (null_device != STDIN_FILENO) {
        if (::dup2(null_device, STDIN_FILENO) < 0) fail(errno);
        ::close(null_device);
      }
    } else if (step.kind == DescriptorStep::Kind::Pass) {
      // The same number stays open across the program's start.
      const int passed = step.descriptor == step.target ? ::fcntl(step.target, F_SETFD, 0)
                                                        : ::dup2(step.descriptor, step.target);
      if (passed < 0) fail(errno);
    } else {
      close_from_except(step.descriptor, error_pipe);
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &plan.mask, nullptr);
  fail(exec_first_candidate(plan.candidates, plan.argv.data(), plan.envp));
  ::_exit(127);
}

}  // namespace orlune
