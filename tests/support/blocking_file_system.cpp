/*
 * Starts a helper script that mounts a file system, waits for the mount to show up, and takes both
 * down again on destruction.
 */
#include "support/blocking_file_system.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace orlune::testing {

using namespace std::chrono_literals;

BlockingFileSystem::BlockingFileSystem(const std::filesystem::path& mount_point)
    : mount_point_(mount_point) {
  std::filesystem::create_directories(mount_point_);
  const std::string script = std::string(ORLUNE_SOURCE_DIR "/tests/support/blocking-fs");
  const std::string where = mount_point_.string();
  char* argv[] = {const_cast<char*>(script.c_str()), const_cast<char*>(where.c_str()), nullptr};
  // With pid_ at -1 the wait below is skipped and the destructor signals nothing. A failed start
  // does not throw; callers ask mounted().
  if (::posix_spawn(&pid_, script.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (pid_ > 0 && !mounted() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
  }
}

BlockingFileSystem::~BlockingFileSystem() {
  // The child is reaped before the unmount, which is attempted even if nothing was started.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::umount2(mount_point_.c_str(), MNT_DETACH);
}

bool BlockingFileSystem::mounted() const {
  std::ifstream mounts("/proc/self/mounts");
  for (std::string line; std::getline(mounts, line);) {
    // Mount point and type are adjacent fields; the leading space keeps "/a/b" from matching for
    // "/b".
    if (line.find(" " + mount_point_.string() + " fuse") != std::string::npos) return true;
  }
  return false;
}

}  // namespace orlune::testing
