#pragma once

#include <string_view>
#include <vector>

#include "launcher/assignments.hpp"
#include "launcher/settings_file.hpp"

// The machine's language as the system records it, for the greeter's
// window and the compositor.
namespace orlune::launcher {

// The locale variables a file sets (LANG, LANGUAGE and the LC_*
// categories), in the file's order, each once with its last value; one
// whose last value is empty is not among them.
struct LocaleSettings {
  std::vector<Assignment> variables;

  bool empty() const { return variables.empty(); }
  bool operator==(const LocaleSettings&) const = default;
};

// Whether `name` is one of the variables a locale file may set.
bool is_locale_variable(std::string_view name);

// Debian's /etc/default/locale and systemd's /etc/locale.conf: shell
// assignments. Other variables in the file are passed over.
Parsed<LocaleSettings> parse_locale_settings(std::string_view text);

struct LocaleFiles {
  std::string debian = "/etc/default/locale";
  std::string systemd = "/etc/locale.conf";
};

// The settings of the Debian file, else of systemd's.
Reading<LocaleSettings> read_locale_settings(const LocaleFiles& files = {});

}  // namespace orlune::launcher
