#include "support/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace orlune
