#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace orlune {

// Why a text file could not be read: an errno value, or 0 when the bytes
// were read but are not valid UTF-8.
struct ReadFailure {
  int error_number = 0;

  bool not_found() const;
  // "No such file or directory (os error 2)" or
  // "stream did not contain valid UTF-8".
  std::string text() const;
};

// Reads a whole file as it is, whatever its bytes.
std::expected<std::string, ReadFailure> read_file(const std::string& path);

// Reads a whole file and checks that it is UTF-8.
std::expected<std::string, ReadFailure> read_text_file(const std::string& path);

// Writes all of `data`, retrying after interruptions and short writes.
// False on the first error, with errno telling which.
bool write_all(int fd, std::string_view data);

// Replaces the file at `path` with `parts`, one after the other, readable
// by the owner alone (0600): written to a temporary file beside it, synced,
// renamed over it, and the directory synced. Whatever is at `path` (an old
// file, a symbolic link, a FIFO) is replaced by the rename and never opened.
// After a crash the old file or the whole new one is there, never a torn one.
Result<void> replace_file(const std::string& path, std::initializer_list<std::string_view> parts);

}  // namespace orlune
