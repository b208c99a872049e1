#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/fd.hpp"

// Starting a child program: no shell, and with posix_spawn, which does not
// copy the greeter's memory and so is sound in a process with many threads;
// a child that must end with the greeter is forked, and does nothing
// between the fork and its program but what is sound there. A caller says
// what the child starts with, never how it is started.
namespace orlune {

// The environment a child starts with.
class ChildEnvironment {
 public:
  // The greeter's own, as it is when the child starts.
  static ChildEnvironment inherited() { return ChildEnvironment(std::nullopt); }
  // These "NAME=value" entries and nothing else; none at all when empty.
  static ChildEnvironment exactly(std::vector<std::string> entries) {
    return ChildEnvironment(std::move(entries));
  }
  // The greeter's own as it is now, without the variables `names`.
  static ChildEnvironment inherited_without(std::initializer_list<std::string_view> names);

  // The entries; absent for the inherited environment.
  const std::optional<std::vector<std::string>>& entries() const { return entries_; }

 private:
  explicit ChildEnvironment(std::optional<std::vector<std::string>> entries)
      : entries_(std::move(entries)) {}

  std::optional<std::vector<std::string>> entries_;
};

// How the program, the first argument, is found.
enum class ProgramLookup {
  // The first argument is the program's path.
  ExactPath,
  // A name without a '/' is looked for in the greeter's PATH.
  SearchPath,
};

// A started child. Nobody has reaped it: its parent must.
struct SpawnedChild {
  pid_t pid = -1;
  // Readable once the child has ended; empty where the kernel has no
  // process descriptors.
  UniqueFd pidfd;
};

// What a child starts with besides its arguments and environment: its
// signals, its process group or session, its descriptors. Each call adds
// to the set-up; descriptor changes happen in the child in the order they
// were added. A change that cannot be recorded (no memory) makes start()
// fail with its reason, starting nothing.
class SpawnSetup {
 public:
  SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup();

  // Every signal at its default action and none blocked, whatever the
  // spawning thread ignores (the greeter ignores SIGPIPE) or blocks.
  void default_signals();
  // A process group of its own that the child leads, so that one signal
  // reaches it and whatever it starts. Replaces own_session().
  void own_process_group();
  // A session of its own, and so a process group of its own, with no
  // controlling terminal. Replaces own_process_group().
  void own_session();

  // The child gets SIGKILL when the thread that started it ends: for the
  // main thread, when the greeter ends, however it ends (a crash, SIGKILL).
  // Start it from a thread that lives as long as the greeter.
  void end_with_parent();

  // Standard input reads /dev/null.
  void input_from_null_device();
  // The greeter's `descriptor` becomes the child's `target`.
  void pass_descriptor(int descriptor, int target);
  // Every descriptor from `lowest` up is closed in the child, close-on-exec
  // or not: added last, it leaves the child only those below `lowest`.
  void close_descriptors_from(int lowest);

  // Starts arguments[0] with `arguments`. Why not, when it cannot be
  // started: "No such file or directory (os error 2)".
  Result<SpawnedChild> start(const std::vector<std::string>& arguments,
                             const ChildEnvironment& environment, ProgramLookup lookup) const;

 private:
  // What the forked child does to its descriptors, in order: the same as
  // the file actions that posix_spawn is given.
  struct DescriptorStep {
    enum class Kind { OpenNullInput, Pass, CloseFrom } kind;
    int descriptor = -1;  // Pass: the greeter's; CloseFrom: the lowest
    int target = -1;      // Pass: the child's
  };
  struct ChildPlan;

  // Keeps the first failure for start() to report.
  void note(int error);
  void use_flags(int flags);
  Result<SpawnedChild> start_forked(const std::vector<std::string>& arguments,
                                    char* const* environment, ProgramLookup lookup) const;
  [[noreturn]] void run_forked_child(const ChildPlan& plan) const noexcept;

  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
  std::vector<DescriptorStep> steps_;
  short flags_ = 0;
  int failure_ = 0;
  bool end_with_parent_ = false;
};

}  // namespace orlune
