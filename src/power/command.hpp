#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// A power command of the configuration: a program and its arguments,
// started as they are, without a shell.
namespace orlune::power {

// Starts `command` (looked for in PATH when it names no directory) with
// the greeter's environment, /dev/null as input and no other descriptor of
// the greeter's, and reaps it without blocking. `ended` runs on the main
// context once it has ended: with nothing when it exited with status 0,
// else why not ("exited with status 1", "killed by signal 9", "No such file
// or directory (os error 2)" when it could not start; then `ended` runs at
// once). A failure ends in one warning in the log.
void run_power_command(const std::vector<std::string>& command,
                       std::function<void(std::optional<std::string> failure)> ended);

}  // namespace orlune::power
