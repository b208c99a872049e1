#pragma once

#include <string>
#include <string_view>
#include <vector>

// Helpers for text that is already known to be valid UTF-8. "White space"
// means the Unicode White_Space property (space, tab, CR, LF, VT, FF, NEL,
// NBSP, the Unicode spaces and separators), not just ASCII blanks.
namespace orlune::text {

bool is_white_space(char32_t code_point);

// Removes white space at both ends.
std::string_view trim_white_space(std::string_view text);

// Splits at runs of white space; no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);

// Splits into lines at LF, dropping a CR right before the LF. A last line
// without LF counts; a final LF gives no extra empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// NUL bytes are valid text here.
bool is_valid_utf8(std::string_view text);

// `bytes` as valid UTF-8: each byte that does not begin a well-formed
// sequence becomes U+FFFD, the replacement character; the rest is kept.
std::string with_replacement_characters(std::string_view bytes);

}  // namespace orlune::text
