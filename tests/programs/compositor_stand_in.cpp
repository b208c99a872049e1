// compositor_stand_in: stands in for the compositor that
// orlune-greeter-session starts (cage, sway), and prints what it was given
// on standard output:
//
//   pid P                one line: its process id
//   arg WORD             one line per argument, argv[0] first
//   env NAME=value       one line per keyboard or locale variable (XKB_*,
//                        LANG, LANGUAGE, LC_*), sorted by name
//
// It exits with status 0 at once.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  std::printf("pid %d\n", static_cast<int>(::getpid()));
  for (int i = 0; i < argc; ++i) std::printf("arg %s\n", argv[i]);
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable = *entry;
    if (variable.starts_with("XKB_") || variable.starts_with("LANG=") ||
        variable.starts_with("LANGUAGE=") || variable.starts_with("LC_")) {
      variables.emplace_back(variable);
    }
  }
  std::sort(variables.begin(), variables.end());
  for (const auto& variable : variables) std::printf("env %s\n", variable.c_str());
  return 0;
}
