#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

// Which compositor the launcher becomes.
namespace orlune::launcher {

// The launcher's own file, as the kernel knows it (symbolic links
// followed); empty when that cannot be read.
std::string own_executable();

// The greeter installed beside the launcher: the launcher's directory with
// "orlune-greeter" in it. A bare "orlune-greeter", looked up on PATH, when
// the launcher's own path is unknown.
std::string greeter_beside(std::string_view launcher);

// The command the arguments ask for: without arguments, `cage -s -d --
// GREETER` (cage looked up on PATH); with "--", the words after it. Fails
// on any other arguments, and on "--" with nothing after it.
Result<std::vector<std::string>> compositor_command(const std::vector<std::string>& arguments,
                                                    std::string_view greeter);

// Replaces this process with `command`, its program looked up on PATH.
// Returns only when that fails, with the errno value.
int exec_command(const std::vector<std::string>& command);

}  // namespace orlune::launcher
