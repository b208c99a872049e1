#include "launcher/locale.hpp"

#include <algorithm>

namespace orlune::launcher {
namespace {

// glibc's categories, LC_ALL, and GNU's list of preferred languages.
constexpr std::string_view kLocaleVariables[] = {
    "LANG",       "LANGUAGE",     "LC_CTYPE",       "LC_NUMERIC",        "LC_TIME",
    "LC_COLLATE", "LC_MONETARY",  "LC_MESSAGES",    "LC_PAPER",          "LC_NAME",
    "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION", "LC_ALL",
};

}  // namespace

bool is_locale_variable(std::string_view name) {
  return std::ranges::find(kLocaleVariables, name) != std::ranges::end(kLocaleVariables);
}

Parsed<LocaleSettings> parse_locale_settings(std::string_view text) {
  auto assignments = parse_assignments(text);
  Parsed<LocaleSettings> parsed{{}, std::move(assignments.skipped)};
  auto& variables = parsed.settings.variables;
  for (auto& assignment : assignments.settings) {
    if (!is_locale_variable(assignment.name)) continue;
    // A shell keeps the last value given, in the place of the first.
    const auto earlier = std::ranges::find(variables, assignment.name, &Assignment::name);
    if (earlier != variables.end()) {
      earlier->value = std::move(assignment.value);
    } else {
      variables.push_back(std::move(assignment));
    }
  }
  // An empty value names no locale: such a variable is left to the
  // environment.
  std::erase_if(variables, [](const Assignment& variable) { return variable.value.empty(); });
  return parsed;
}

Reading<LocaleSettings> read_locale_settings(const LocaleFiles& files) {
  return read_first_that_sets<LocaleSettings>(
      {{files.debian, parse_locale_settings}, {files.systemd, parse_locale_settings}});
}

}  // namespace orlune::launcher
