#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

// The system's settings files as the launcher reads them: a file that is
// missing sets nothing, a line it cannot read is skipped and reported, and
// nothing in a file is ever run.
namespace orlune::launcher {

// A line passed over, numbered from 1, and why.
struct SkippedLine {
  std::size_t number = 0;
  std::string reason;

  bool operator==(const SkippedLine&) const = default;
};

// What a parse over a file's text gives: the settings and the lines skipped.
template <typename Settings>
struct Parsed {
  Settings settings;
  std::vector<SkippedLine> skipped;
};

// What reading the system's files gives: the settings and one message for
// each skipped line or unreadable file.
template <typename Settings>
struct Reading {
  Settings settings;
  std::vector<std::string> messages;
};

// "/etc/default/keyboard:3: line skipped: not a NAME=value assignment".
std::string skipped_line_message(std::string_view path, const SkippedLine& line);

// The file's text; no value for a missing file, an error for one that is
// there but cannot be read or is not UTF-8.
Result<std::optional<std::string>> read_settings_file(const std::string& path);

template <typename Settings>
struct SettingsSource {
  std::string path;
  Parsed<Settings> (*parse)(std::string_view text);
};

// The settings of the first source that sets anything: a later file is a
// fallback for an earlier one, never mixed into it, since a layout and its
// variant (or a language and its country) belong together.
template <typename Settings>
Reading<Settings> read_first_that_sets(std::initializer_list<SettingsSource<Settings>> sources) {
  Reading<Settings> reading;
  for (const auto& source : sources) {
    auto text = read_settings_file(source.path);
    if (!text) {
      reading.messages.push_back(text.error().message());
      continue;
    }
    if (!*text) continue;
    auto parsed = source.parse(**text);
    for (const auto& line : parsed.skipped) {
      reading.messages.push_back(skipped_line_message(source.path, line));
    }
    if (!parsed.settings.empty()) {
      reading.settings = std::move(parsed.settings);
      break;
    }
  }
  return reading;
}

}  // namespace orlune::launcher
