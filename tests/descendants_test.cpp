// The processes below a process, as /proc shows them, and how they end:
// a stand-in screen reader with one helper in its group and one in a
// session of its own, both ignoring SIGTERM.
#include "support/descendants.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/greeter_run.hpp"
#include "support/process.hpp"
#include "support/spawn.hpp"

namespace orlune {
namespace {

using namespace std::chrono_literals;
using ::testing::UnorderedElementsAre;

const std::string kStandIn = std::string(ORLUNE_BINARY_DIR "/tests/screen_reader_stand_in");

// The number after `prefix` on the record's first line that starts with
// it, once there is one.
pid_t wait_for_pid(const std::filesystem::path& record, const std::string& prefix) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream lines(testing::read_file(record));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(prefix)) return std::stoi(line.substr(prefix.size()));
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

std::vector<pid_t> pids_of(const std::vector<HeldProcess>& processes) {
  std::vector<pid_t> pids;
  for (const HeldProcess& process : processes) pids.push_back(process.pid);
  return pids;
}

SpawnedChild start(const std::vector<std::string>& arguments) {
  SpawnSetup setup;
  setup.default_signals();
  auto child = setup.start(arguments, ChildEnvironment::inherited(), ProgramLookup::SearchPath);
  if (!child) throw std::runtime_error(child.error().message());
  return std::move(*child);
}

TEST(Descendants, AreFoundBelowTheirRootAndEndedThoughTheyIgnoreSigterm) {
  testing::TempDir work;
  const auto record = work.path() / "record";
  SpawnedChild reader = start({kStandIn, record.string(), "--helper", "--setsid-helper"});
  const pid_t helper = wait_for_pid(record, "helper pid=");
  const pid_t setsid_helper = wait_for_pid(record, "setsid-helper pid=");
  ASSERT_GT(helper, 0);
  ASSERT_GT(setsid_helper, 0);

  const std::vector<HeldProcess> below = living_descendants(reader.pid);
  EXPECT_THAT(pids_of(below), UnorderedElementsAre(helper, setsid_helper));
  // The test itself has the reader below it, and the reader's own below
  // that; never itself.
  const std::vector<pid_t> below_test = pids_of(living_descendants(::getpid()));
  EXPECT_THAT(below_test, ::testing::IsSupersetOf({reader.pid, helper, setsid_helper}));
  EXPECT_THAT(below_test, ::testing::Not(::testing::Contains(::getpid())));

  const EndedProcesses ended = end_processes(below, 200ms);
  EXPECT_EQ(ended.found, 2u);
  EXPECT_EQ(ended.killed, 2u);
  EXPECT_FALSE(testing::process_runs(helper));
  EXPECT_FALSE(testing::process_runs(setsid_helper));
  EXPECT_TRUE(testing::process_runs(reader.pid));

  // The reader is the test's child, and ends on SIGTERM: it is reaped too.
  std::vector<HeldProcess> reader_alone;
  reader_alone.push_back({reader.pid, std::move(reader.pidfd)});
  const EndedProcesses reader_ended = end_processes(reader_alone, 30s);
  EXPECT_EQ(reader_ended.found, 1u);
  EXPECT_EQ(reader_ended.killed, 0u);
  EXPECT_EQ(::waitpid(reader.pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // A process that has ended is nothing to find any more.
  EXPECT_TRUE(living_descendants(reader.pid).empty());
}

}  // namespace
}  // namespace orlune
