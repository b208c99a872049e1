// orlune-greeter-session: the command greetd runs for the login screen. It
// gives the compositor the machine's keyboard layout and language, which
// greetd's nearly empty environment lacks, and then becomes the compositor:
//
//   orlune-greeter-session                      cage -s -d -- orlune-greeter
//   orlune-greeter-session -- COMMAND [ARG...]  COMMAND, with the same environment
//
// The keyboard comes from /etc/default/keyboard, else from localed's
// /etc/X11/xorg.conf.d/00-keyboard.conf, as XKB_DEFAULT_*; the language,
// when there is no LANG, from /etc/default/locale, else /etc/locale.conf.
// A settings file never stops the login screen: what cannot be read is
// reported on standard error and left out.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/command.hpp"
#include "launcher/environment.hpp"
#include "launcher/keyboard.hpp"
#include "launcher/locale.hpp"
#include "support/error.hpp"

extern char** environ;

namespace {

// As a shell reports a command it cannot run.
constexpr int kUsage = 2;
constexpr int kNotExecutable = 126;
constexpr int kNotFound = 127;

void report(const std::string& message) {
  std::fprintf(stderr, "orlune-greeter-session: %s\n", message.c_str());
}

void add_system_settings() {
  using namespace orlune::launcher;
  const auto keyboard = read_keyboard_settings();
  const auto locale = read_locale_settings();
  for (const auto& message : keyboard.messages) report(message);
  for (const auto& message : locale.messages) report(message);
  const auto added =
      variables_to_add(environment_from(environ), keyboard.settings, locale.settings);
  for (const auto& variable : added) {
    if (::setenv(variable.name.c_str(), variable.value.c_str(), 1) != 0) {
      report("could not set " + variable.name + ": " + orlune::os_error_text(errno));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orlune::launcher;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto command = compositor_command(arguments, greeter_beside(own_executable()));
  if (!command) {
    report(command.error().message());
    return kUsage;
  }
  add_system_settings();
  const int error_number = exec_command(*command);
  report("could not start " + command->front() + ": " + orlune::os_error_text(error_number));
  return error_number == ENOENT ? kNotFound : kNotExecutable;
}
