#pragma once

#include <sys/types.h>

#include <filesystem>

namespace orlune::testing {

// blocking-fs (tests/support/blocking-fs) mounted on a directory for as
// long as this lives: its root answers, and every lookup below it waits
// forever, as a network file system or a directory's files that have gone
// away. Its end fails every call still waiting in it. Needs root (or
// /dev/fuse) and python3-fusepy; mounted() says whether it came up.
class BlockingFileSystem {
 public:
  explicit BlockingFileSystem(const std::filesystem::path& mount_point);
  BlockingFileSystem(const BlockingFileSystem&) = delete;
  BlockingFileSystem& operator=(const BlockingFileSystem&) = delete;
  ~BlockingFileSystem();

  bool mounted() const;

 private:
  std::filesystem::path mount_point_;
  pid_t pid_ = -1;
};

}  // namespace orlune::testing
