/*
 * Works out what the system's settings add to an inherited environment. The environ list is first
 * turned into a map, and the additions are then chosen against that map without changing it, so
 * setting them is left to the caller.
 */
#include "launcher/environment.hpp"

#include <string_view>

namespace orlune::launcher {
namespace {

bool sets(const EnvironmentVariables& environment, std::string_view name) {
  const auto found = environment.find(name);
  return found != environment.end() && !found->second.empty();
}

}  // namespace

EnvironmentVariables environment_from(const char* const* entries) {
  EnvironmentVariables environment;
  for (; *entries != nullptr; ++entries) {
    const std::string_view entry = *entries;
    // The first '=' divides the entry, so "A=b=c" gives A the value "b=c".
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    // emplace leaves a name already present alone, which is what makes the first entry win.
    environment.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  return environment;
}

std::vector<Assignment> variables_to_add(const EnvironmentVariables& environment,
                                         const KeyboardSettings& keyboard,
                                         const LocaleSettings& locale) {
  std::vector<Assignment> added;
  const auto add = [&](std::string_view name, const std::string& value) {
    if (!value.empty() && !sets(environment, name)) added.push_back({std::string(name), value});
  };
  add("XKB_DEFAULT_MODEL", keyboard.model);
  // Both are tested before either is added: with "us" in the environment and "de" with
  // "nodeadkeys" on file, a lone variant would end up on the wrong layout.
  if (!sets(environment, "XKB_DEFAULT_LAYOUT") && !sets(environment, "XKB_DEFAULT_VARIANT")) {
    add("XKB_DEFAULT_LAYOUT", keyboard.layout);
    add("XKB_DEFAULT_VARIANT", keyboard.variant);
  }
  add("XKB_DEFAULT_OPTIONS", keyboard.options);
  if (sets(environment, "LANG")) return added;
  for (const auto& variable : locale.variables) add(variable.name, variable.value);
  return added;
}

}  // namespace orlune::launcher
