/*
 * Reads a settings file and words the messages about it, keeping apart a file with text, a missing
 * one and one that cannot be read.
 */
#include "launcher/settings_file.hpp"

#include <fmt/format.h>

#include "support/file.hpp"
#include "support/path.hpp"

namespace orlune::launcher {

std::string skipped_line_message(std::string_view path, const SkippedLine& line) {
  return fmt::format("{}:{}: line skipped: {}", printable_path(path), line.number, line.reason);
}

Result<std::optional<std::string>> read_settings_file(const std::string& path) {
  auto text = read_text_file(path);
  if (text) return std::optional<std::string>(std::move(*text));
  // A success without a value: read_first_that_sets moves on to the next source and reports
  // nothing.
  if (text.error().not_found()) return std::optional<std::string>();
  return std::unexpected(
      Error(fmt::format("{}: not read: {}", printable_path(path), text.error().text())));
}

}  // namespace orlune::launcher
