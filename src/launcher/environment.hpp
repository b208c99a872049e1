#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "launcher/assignments.hpp"
#include "launcher/keyboard.hpp"
#include "launcher/locale.hpp"

// The environment the compositor starts with: what greetd gave, plus the
// system's keyboard and language where greetd gave none.
namespace orlune::launcher {

// Variables by name.
using EnvironmentVariables = std::map<std::string, std::string, std::less<>>;

// The variables of an environ-style list ("NAME=value" each, ending in a
// null pointer); for a name given twice, the first, as getenv finds it.
EnvironmentVariables environment_from(const char* const* entries);

// The variables to add to `environment`, in order: XKB_DEFAULT_MODEL,
// XKB_DEFAULT_LAYOUT, XKB_DEFAULT_VARIANT and XKB_DEFAULT_OPTIONS from the
// keyboard, then, when the environment has no LANG, the locale's variables.
// What the environment sets wins; a variable set to the empty string counts
// as not set. A layout and its variant go together: when the environment
// sets either, neither comes from the keyboard settings.
std::vector<Assignment> variables_to_add(const EnvironmentVariables& environment,
                                         const KeyboardSettings& keyboard,
                                         const LocaleSettings& locale);

}  // namespace orlune::launcher
