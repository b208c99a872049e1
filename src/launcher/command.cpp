/*
 * Works out the program that replaces this process and then makes the replacement. The path of the
 * running file gives the greeter beside it, which ends the default command line, and the resulting
 * words go to exec. Failures come back to the caller as an empty string, an error or an errno
 * value.
 */
#include "launcher/command.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace orlune::launcher {

std::string own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::string greeter_beside(std::string_view launcher) {
  // The slash stays in the prefix: "/usr/bin/x" gives "/usr/bin/orlune-greeter".
  const std::size_t slash = launcher.rfind('/');
  if (slash == std::string_view::npos) return "orlune-greeter";
  return std::string(launcher.substr(0, slash + 1)) + "orlune-greeter";
}

Result<std::vector<std::string>> compositor_command(const std::vector<std::string>& arguments,
                                                    std::string_view greeter) {
  if (arguments.empty())
    return std::vector<std::string>{"cage", "-s", "-d", "--", std::string(greeter)};
  if (arguments.front() != "--" || arguments.size() < 2) {
    return std::unexpected(Error("usage: orlune-greeter-session [-- COMMAND [ARGUMENT...]]"));
  }
  return std::vector<std::string>(arguments.begin() + 1, arguments.end());
}

int exec_command(const std::vector<std::string>& command) {
  if (command.empty()) return EINVAL;
  std::vector<char*> argv;
  // The pointers lead into the strings of `command`, which must stay unchanged until the call; the
  // cast only meets execvp's signature.
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  return errno;
}

}  // namespace orlune::launcher
