// Starting a child with SpawnSetup: each part of the set-up as the child
// finds it, told by real programs reading /proc/self about themselves.
#include "support/spawn.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orlune {
namespace {

using ::testing::HasSubstr;

struct Ran {
  std::string output;
  int exit_status = -1;
  std::string error;
};

// Starts `arguments` with its standard output on a pipe and the set-up
// that `configure` adds after that, reads the output to its end and reaps
// the child.
Ran run(const std::function<void(SpawnSetup&)>& configure,
        const std::vector<std::string>& arguments,
        const ChildEnvironment& environment = ChildEnvironment::inherited(),
        ProgramLookup lookup = ProgramLookup::SearchPath) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  SpawnSetup setup;
  setup.pass_descriptor(write_end.get(), STDOUT_FILENO);
  configure(setup);
  auto child = setup.start(arguments, environment, lookup);
  write_end.reset();
  if (!child) return {.output = "", .exit_status = -1, .error = child.error().message()};
  Ran ran;
  char chunk[4096];
  for (ssize_t got; (got = ::read(read_end.get(), chunk, sizeof chunk)) != 0;) {
    if (got > 0) ran.output.append(chunk, static_cast<std::size_t>(got));
    if (got < 0 && errno != EINTR) break;
  }
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// The two ways a child starts: posix_spawn, and the fork that a child
// which ends with the greeter needs. Either way it starts the same.
enum class Way { PosixSpawn, EndingWithParent };

class SpawnSetupEitherWay : public ::testing::TestWithParam<Way> {
 protected:
  void use_way(SpawnSetup& setup) const {
    if (GetParam() == Way::EndingWithParent) setup.end_with_parent();
  }
  Ran run_here(const std::function<void(SpawnSetup&)>& configure,
               const std::vector<std::string>& arguments,
               const ChildEnvironment& environment = ChildEnvironment::inherited(),
               ProgramLookup lookup = ProgramLookup::SearchPath) const {
    return run(
        [&](SpawnSetup& setup) {
          use_way(setup);
          configure(setup);
        },
        arguments, environment, lookup);
  }
};

INSTANTIATE_TEST_SUITE_P(Ways, SpawnSetupEitherWay,
                         ::testing::Values(Way::PosixSpawn, Way::EndingWithParent),
                         [](const auto& instance) {
                           return std::string(instance.param == Way::PosixSpawn
                                                  ? "posix_spawn"
                                                  : "ending_with_parent");
                         });

// The mask on the line "Name:\t<hex>" of /proc/PID/status.
unsigned long long status_mask(const std::string& status, const std::string& name) {
  const auto at = status.find(name + ":\t");
  if (at == std::string::npos) return ~0ULL;
  return std::stoull(status.substr(at + name.size() + 2, 16), nullptr, 16);
}

unsigned long long bit_of(int signal) { return 1ULL << (signal - 1); }

TEST_P(SpawnSetupEitherWay, DefaultSignalsUndoWhatTheSpawningThreadIgnoresAndBlocks) {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
  const auto pipe_action = ::signal(SIGPIPE, SIG_IGN);

  const Ran inherited = run_here([](SpawnSetup&) {}, {"cat", "/proc/self/status"});
  const Ran defaults =
      run_here([](SpawnSetup& setup) { setup.default_signals(); }, {"cat", "/proc/self/status"});
  ::signal(SIGPIPE, pipe_action);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);

  // Without it the child keeps both, which shows that the test can see them.
  EXPECT_NE(status_mask(inherited.output, "SigBlk") & bit_of(SIGUSR1), 0U);
  EXPECT_NE(status_mask(inherited.output, "SigIgn") & bit_of(SIGPIPE), 0U);
  EXPECT_EQ(status_mask(defaults.output, "SigBlk"), 0U) << defaults.output;
  // Signals 32 and 33 belong to the C library, which neither resets nor
  // lets anyone else use them: whatever started the test may ignore them.
  const unsigned long long c_library_signals = bit_of(32) | bit_of(33);
  EXPECT_EQ(status_mask(defaults.output, "SigIgn") & ~c_library_signals, 0U) << defaults.output;
}

// The process group and session of a child, from /proc/self/stat.
struct GroupAndSession {
  long group = -1;
  long session = -1;
};

GroupAndSession group_and_session(const std::string& stat) {
  // After "pid (name) state parent": the group, then the session.
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  std::string state;
  long parent = 0;
  GroupAndSession found;
  rest >> state >> parent >> found.group >> found.session;
  return found;
}

TEST_P(SpawnSetupEitherWay, OwnProcessGroupOrOwnSessionTheLaterOneWins) {
  enum class Expect { Greeters, OwnGroup, OwnSession };
  struct Case {
    const char* name;
    std::function<void(SpawnSetup&)> configure;
    Expect expect;
  };
  const std::vector<Case> cases = {
      {"neither", [](SpawnSetup&) {}, Expect::Greeters},
      {"group", [](SpawnSetup& s) { s.own_process_group(); }, Expect::OwnGroup},
      {"session", [](SpawnSetup& s) { s.own_session(); }, Expect::OwnSession},
      {"session_then_group",
       [](SpawnSetup& s) {
         s.own_session();
         s.own_process_group();
       },
       Expect::OwnGroup},
      {"group_then_session",
       [](SpawnSetup& s) {
         s.own_process_group();
         s.own_session();
       },
       Expect::OwnSession},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shell's own process id: it execs cat in the same process.
    const Ran ran = run_here(c.configure, {"sh", "-c", "echo $$; exec cat /proc/self/stat"});
    ASSERT_EQ(ran.exit_status, 0) << ran.error;
    const long pid = std::stol(ran.output);
    const GroupAndSession child = group_and_session(ran.output.substr(ran.output.find('\n')));
    EXPECT_EQ(child.group, c.expect == Expect::Greeters ? ::getpgrp() : pid);
    EXPECT_EQ(child.session, c.expect == Expect::OwnSession ? pid : ::getsid(0));
  }
}

TEST_P(SpawnSetupEitherWay, DescriptorsArePassedOpenedAndClosedInOrder) {
  UniqueFd leaked(::open("/dev/zero", O_RDONLY));  // no close-on-exec
  ASSERT_TRUE(leaked);
  const std::string leaked_path = "/proc/self/fd/" + std::to_string(leaked.get());
  struct Case {
    const char* name;
    std::function<void(SpawnSetup&)> configure;
    std::string descriptor;
    // Where the descriptor leads; empty when it is closed.
    std::string target;
  };
  const std::vector<Case> cases = {
      {"input_from_null_device", [](SpawnSetup& s) { s.input_from_null_device(); },
       "/proc/self/fd/0", "/dev/null"},
      {"kept_without_closing", [](SpawnSetup&) {}, leaked_path, "/dev/zero"},
      {"closed_from_3", [](SpawnSetup& s) { s.close_descriptors_from(3); }, leaked_path, ""},
      {"passed_below_the_closed",
       [&](SpawnSetup& s) {
         s.pass_descriptor(leaked.get(), 3);
         s.close_descriptors_from(4);
       },
       "/proc/self/fd/3", "/dev/zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran ran = run_here(c.configure, {"readlink", c.descriptor});
    EXPECT_EQ(ran.output, c.target.empty() ? "" : c.target + "\n");
    EXPECT_EQ(ran.exit_status == 0, !c.target.empty()) << ran.error;
  }
}

TEST_P(SpawnSetupEitherWay, TheEnvironmentIsTheGreetersOrExactlyTheGivenOne) {
  ::setenv("ORLUNE_SPAWN_TEST_MARK", "from the greeter", 1);
  const Ran inherited = run_here([](SpawnSetup&) {}, {"env"});
  const Ran given =
      run_here([](SpawnSetup&) {}, {"/usr/bin/env"},
               ChildEnvironment::exactly({"A=1", "B=two words"}), ProgramLookup::ExactPath);
  const Ran none = run_here([](SpawnSetup&) {}, {"/usr/bin/env"}, ChildEnvironment::exactly({}),
                            ProgramLookup::ExactPath);
  ::setenv("ORLUNE_SPAWN_TEST_SECRET", "not for the child", 1);
  const Ran without = run_here(
      [](SpawnSetup&) {}, {"env"},
      ChildEnvironment::inherited_without({"ORLUNE_SPAWN_TEST_SECRET", "ORLUNE_SPAWN_TEST"}));
  ::unsetenv("ORLUNE_SPAWN_TEST_SECRET");
  ::unsetenv("ORLUNE_SPAWN_TEST_MARK");

  EXPECT_THAT(inherited.output, HasSubstr("\nORLUNE_SPAWN_TEST_MARK=from the greeter\n"));
  // Whole names only: a name that starts another is not it.
  EXPECT_THAT(without.output, HasSubstr("\nORLUNE_SPAWN_TEST_MARK=from the greeter\n"));
  EXPECT_THAT(without.output, ::testing::Not(HasSubstr("ORLUNE_SPAWN_TEST_SECRET")));
  EXPECT_THAT(without.output, HasSubstr("PATH="));
  EXPECT_EQ(given.output, "A=1\nB=two words\n");
  EXPECT_EQ(none.output, "");
  EXPECT_EQ(none.exit_status, 0);
}

TEST_P(SpawnSetupEitherWay, FindsTheProgramOnlyWhereToldAndSaysWhyNot) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    ProgramLookup lookup;
    std::string error;  // empty when it starts
  };
  const std::vector<Case> cases = {
      {"name_on_the_path", {"true"}, ProgramLookup::SearchPath, ""},
      {"name_as_a_path",
       {"true"},
       ProgramLookup::ExactPath,
       "No such file or directory (os error 2)"},
      {"missing_path",
       {"/nonexistent/true"},
       ProgramLookup::SearchPath,
       "No such file or directory (os error 2)"},
      {"not_executable",
       {ORLUNE_SOURCE_DIR "/README.md"},
       ProgramLookup::ExactPath,
       "Permission denied (os error 13)"},
      {"no_arguments", {}, ProgramLookup::SearchPath, "no program to start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran ran =
        run_here([](SpawnSetup&) {}, c.arguments, ChildEnvironment::inherited(), c.lookup);
    EXPECT_EQ(ran.error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(ran.exit_status, 0);
    }
  }
}

TEST_P(SpawnSetupEitherWay, TheProcessDescriptorTellsTheEndBeforeTheReaping) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  SpawnSetup setup;
  use_way(setup);
  // cat ends when its input does.
  setup.pass_descriptor(read_end.get(), STDIN_FILENO);
  auto child = setup.start({"cat"}, ChildEnvironment::inherited(), ProgramLookup::SearchPath);
  read_end.reset();
  ASSERT_TRUE(child.has_value()) << child.error().message();
  ASSERT_TRUE(child->pidfd);
  pollfd ended{child->pidfd.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 0), 0);

  write_end.reset();
  EXPECT_EQ(::poll(&ended, 1, 30'000), 1);
  int status = 0;
  EXPECT_EQ(::waitpid(child->pid, &status, 0), child->pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A process of the test's own stands in for the greeter: it starts
// `sleep`, says its id, and waits to be killed.
struct Started {
  pid_t parent = -1;
  pid_t child = -1;
  UniqueFd child_pidfd;
};

Started start_under_a_parent(bool end_with_parent) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // The test is one thread: its fork may go on as it likes.
  const pid_t parent = ::fork();
  if (parent == 0) {
    SpawnSetup setup;
    if (end_with_parent) setup.end_with_parent();
    auto child =
        setup.start({"sleep", "600"}, ChildEnvironment::inherited(), ProgramLookup::SearchPath);
    const pid_t pid = child ? child->pid : -1;
    [[maybe_unused]] ssize_t written = ::write(write_end.get(), &pid, sizeof pid);
    for (;;) ::pause();
  }
  write_end.reset();
  Started started{.parent = parent, .child = -1, .child_pidfd = UniqueFd()};
  if (::read(read_end.get(), &started.child, sizeof started.child) != sizeof started.child ||
      started.child <= 0) {
    throw std::runtime_error("the child did not start");
  }
  started.child_pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, started.child, 0)));
  return started;
}

// Whether the process behind `pidfd` ends within `timeout`.
bool ends_within(const UniqueFd& pidfd, int timeout_ms) {
  pollfd ended{pidfd.get(), POLLIN, 0};
  return ::poll(&ended, 1, timeout_ms) == 1;
}

// A crashed or killed greeter takes such a child with it; others live on.
TEST(SpawnSetup, AChildThatEndsWithItsParentDiesWhenItIsKilled) {
  for (const bool end_with_parent : {true, false}) {
    SCOPED_TRACE(end_with_parent ? "ending with its parent" : "on its own");
    Started started = start_under_a_parent(end_with_parent);
    ASSERT_TRUE(started.child_pidfd);
    EXPECT_FALSE(ends_within(started.child_pidfd, 0));
    ::kill(started.parent, SIGKILL);
    while (::waitpid(started.parent, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (end_with_parent) {
      EXPECT_TRUE(ends_within(started.child_pidfd, 30'000));
    } else {
      // Given time to die, it does not; then it is ended by its descriptor.
      EXPECT_FALSE(ends_within(started.child_pidfd, 500));
      ::syscall(SYS_pidfd_send_signal, started.child_pidfd.get(), SIGKILL, nullptr, 0);
      EXPECT_TRUE(ends_within(started.child_pidfd, 30'000));
    }
  }
}

}  // namespace
}  // namespace orlune
