#include "support/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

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

void SpawnSetup::input_from_null_device() {
  note(posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
}

void SpawnSetup::pass_descriptor(int descriptor, int target) {
  note(posix_spawn_file_actions_adddup2(&actions_, descriptor, target));
}

void SpawnSetup::close_descriptors_from(int lowest) {
  note(posix_spawn_file_actions_addclosefrom_np(&actions_, lowest));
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

  pid_t pid = -1;
  const int error = lookup == ProgramLookup::SearchPath
                        ? posix_spawnp(&pid, argv[0], &actions_, &attributes_, argv.data(), envp)
                        : posix_spawn(&pid, argv[0], &actions_, &attributes_, argv.data(), envp);
  if (error != 0) return std::unexpected(Error(os_error_text(error)));
  // glibc 2.36 declares pidfd_open without C linkage for C++.
  return SpawnedChild{.pid = pid,
                      .pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))};
}

}  // namespace orlune
