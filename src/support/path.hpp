#pragma once

#include <string>
#include <string_view>

// Paths as the system calls and the log see them.
namespace orlune {

// `component` under `directory`, with one '/' between them.
std::string join_path(std::string_view directory, std::string_view component);

// A path as text for the log and the screen: bytes that are not UTF-8 read
// as U+FFFD.
std::string printable_path(std::string_view path);

// A system call reads a path up to its first NUL byte and would look at
// another file: a path holding one names nothing.
bool holds_nul(std::string_view path);

}  // namespace orlune
