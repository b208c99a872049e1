#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace orlune {

// One word as a POSIX shell reads it back unchanged: a word of letters,
// digits and _@%+=:,./- as it is, any other word single-quoted.
std::string quote_shell_word(std::string_view word);

// Splits text into words the way a POSIX shell would, without expanding
// anything. Fails on an unterminated quote or a trailing backslash.
Result<std::vector<std::string>> split_shell_words(std::string_view text);

}  // namespace orlune
