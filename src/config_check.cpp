#include "config_check.hpp"

#include <fmt/format.h>

#include "config.hpp"
#include "support/error.hpp"
#include "support/file.hpp"

namespace orlune {
namespace {

constexpr std::string_view kContext = "failed to load greeter configuration";

// Each fault as its own report, a blank line between them.
std::string reports_of(const std::vector<ConfigFault>& faults) {
  std::string reports;
  for (const ConfigFault& fault : faults) {
    if (!reports.empty()) reports += '\n';
    reports += format_error_report(fault.cause.context(std::string(kContext)));
  }
  return reports;
}

std::string warnings_of(const std::vector<UnknownKey>& unknown_keys) {
  std::string warnings;
  for (const UnknownKey& unknown : unknown_keys) {
    warnings += fmt::format("Warning: unknown key `{}` at line {}, column {} is ignored\n",
                            unknown.key, unknown.line, unknown.column);
  }
  return warnings;
}

}  // namespace

ConfigCheck check_config_file(const std::string& path) {
  // Unlike the greeter, which runs on its built-in settings without a file,
  // a check of a file that is not there says so: the path may be mistyped.
  auto content = read_file(path);
  if (!content) {
    const Error cause = Error(content.error().text()).context("reading " + path);
    return {.output = "",
            .errors = format_error_report(cause.context(std::string(kContext))),
            .exit_status = 1};
  }
  const LoadedConfig loaded = parse_config(*content);
  ConfigCheck check{.output = "", .errors = reports_of(loaded.faults), .exit_status = 0};
  if (!loaded.unknown_keys.empty()) {
    if (!check.errors.empty()) check.errors += '\n';
    check.errors += warnings_of(loaded.unknown_keys);
  }
  if (!loaded.faults.empty()) {
    check.exit_status = 1;
  } else {
    check.output = fmt::format("{}: no errors\n", path);
  }
  return check;
}

}  // namespace orlune
