/*
 * Reads whole files into strings and replaces files by renaming a finished temporary file over
 * them. Failures come back as values: a read gives a ReadFailure with the errno, a replacement an
 * Error naming the action and the path. errno carries the reason between the steps, so it is taken
 * before a cleanup call can change it.
 */
#include "support/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/error.hpp"
#include "support/fd.hpp"
#include "support/path.hpp"
#include "support/text.hpp"

namespace orlune {

bool ReadFailure::not_found() const { return error_number == ENOENT; }

std::string ReadFailure::text() const {
  if (error_number == 0) return "stream did not contain valid UTF-8";
  return os_error_text(error_number);
}

std::expected<std::string, ReadFailure> read_file(const std::string& path) {
  // c_str() ends at the first NUL, so open would see a shorter path than the one given.
  if (holds_nul(path)) return std::unexpected(ReadFailure{EINVAL});
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(ReadFailure{errno});
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure{errno});
    }
    // Only a count of 0 is the end of the file; a short read just goes round again.
    if (count == 0) break;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  return content;
}

std::expected<std::string, ReadFailure> read_text_file(const std::string& path) {
  auto content = read_file(path);
  if (content && !text::is_valid_utf8(*content)) return std::unexpected(ReadFailure{0});
  return content;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // If 4 of 10 bytes were taken, the next turn writes the remaining 6.
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

namespace {

Error file_error(std::string_view action, const std::string& path, int error_number) {
  return Error(std::string(action) + " " + path + ": " + os_error_text(error_number));
}

// The rename reaches the disk too: the directory's entry is what names the
// new file after a crash.
Result<void> sync_directory_of(const std::string& path) {
  // "/a/b" gives "/a", "/b" gives "/" and "b" gives ".".
  const std::size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) {
    return std::unexpected(file_error("syncing the directory", directory, errno));
  }
  return {};
}

}  // namespace

Result<void> replace_file(const std::string& path, std::initializer_list<std::string_view> parts) {
  std::string temporary = path + ".XXXXXX";
  // Fills in the X's in place, so `temporary` then holds the real name for the unlink and the
  // rename.
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(file_error("creating a temporary file beside", path, errno));
  auto fail = [&](std::string_view action) {
    // Saved first, as unlink may overwrite errno.
    const int error_number = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(file_error(action, temporary, error_number));
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail("changing the mode of");
  for (std::string_view part : parts) {
    if (!write_all(fd.get(), part)) return fail("writing");
  }
  // Synced before the rename, or a crash could leave the new name on incomplete content.
  if (::fsync(fd.get()) != 0) return fail("syncing");
  fd.reset();
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("renaming");
  // An error from here is returned with the new file already in place.
  return sync_directory_of(path);
}

}  // namespace orlune
