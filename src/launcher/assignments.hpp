#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "launcher/settings_file.hpp"

// Files of shell variable assignments, such as /etc/default/keyboard and
// /etc/locale.conf, read as data: what a POSIX shell would assign, without
// running or expanding anything.
namespace orlune::launcher {

struct Assignment {
  std::string name;
  std::string value;

  bool operator==(const Assignment&) const = default;
};

// One assignment per line, `NAME=value` or `export NAME=value`, in file
// order. The value is one shell word: unquoted, '...' or "..." parts, with
// the backslash escapes a shell knows. Blank lines and # comments are
// passed over. A line a shell would not read as one plain assignment (a
// command, several words, an unterminated quote, an expansion such as $X
// or `...`, a continuation onto the next line) is skipped: its value could
// not be known without running it.
Parsed<std::vector<Assignment>> parse_assignments(std::string_view text);

}  // namespace orlune::launcher
