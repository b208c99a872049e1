#pragma once

#include <string>
#include <string_view>

namespace orlune {

// One word as a POSIX shell reads it back unchanged: a word of letters,
// digits and _@%+=:,./- as it is, any other word single-quoted.
std::string quote_shell_word(std::string_view word);

}  // namespace orlune
