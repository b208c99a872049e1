#include "config.hpp"

#include <fmt/format.h>

#include <toml++/toml.h>

#include <cstdint>
#include <optional>

#include "support/file.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace orlune {
namespace {

constexpr std::string_view kTarget = "orlune_greeter::config";

std::string_view line_at(std::string_view text, std::size_t line_number) {
  auto lines = text::split_lines(text);
  if (line_number == 0 || line_number > lines.size()) return {};
  return lines[line_number - 1];
}

// "TOML parse error at line L, column C", the offending line with a marker
// under the position, then the reason.
Error toml_error(std::string_view text, const toml::source_region& where, std::string_view reason) {
  const auto line = static_cast<std::size_t>(where.begin.line);
  const auto column = static_cast<std::size_t>(where.begin.column);
  std::size_t width = 1;
  if (where.end.line == where.begin.line && where.end.column > where.begin.column) {
    width = static_cast<std::size_t>(where.end.column - where.begin.column);
  }
  const std::string number = std::to_string(line);
  const std::string gutter(number.size(), ' ');
  return Error(fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}",
                           line, column, gutter, number, line_at(text, line), gutter,
                           std::string(column > 0 ? column - 1 : 0, ' '), std::string(width, '^'),
                           reason));
}

// How a value found in the file is named in "invalid type" reasons.
std::string describe_value(const toml::node& node) {
  if (auto value = node.as_string()) return fmt::format("string \"{}\"", value->get());
  if (auto value = node.as_integer()) return fmt::format("integer `{}`", value->get());
  if (auto value = node.as_floating_point())
    return fmt::format("floating point `{}`", value->get());
  if (auto value = node.as_boolean()) return fmt::format("boolean `{}`", value->get());
  if (node.is_array()) return "sequence";
  if (node.is_table()) return "map";
  if (node.is_date()) return "local date";
  if (node.is_time()) return "local time";
  return "datetime";
}

Error type_error(std::string_view text, const toml::node& node, std::string_view expected) {
  return toml_error(text, node.source(),
                    fmt::format("invalid type: {}, expected {}", describe_value(node), expected));
}

// Reads an optional key of `table` into `target` when it has the right kind.
template <typename T>
std::optional<Error> read_key(std::string_view text, const toml::table& table, std::string_view key,
                              std::string_view expected, T& target) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::nullopt;
  auto value = node->value_exact<T>();
  if (!value) return type_error(text, *node, expected);
  target = *value;
  return std::nullopt;
}

// A name of ASCII letters, digits and '_' that does not start with a digit,
// then '='. No environment can hold a NUL byte, so the value may not either.
bool is_environment_entry(std::string_view entry) {
  const auto equals = entry.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  const std::string_view name = entry.substr(0, equals);
  if (name.front() >= '0' && name.front() <= '9') return false;
  for (char c : name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return entry.find('\0') == std::string_view::npos;
}

// Reads an optional array of strings; `accept` vets each entry and returns
// what a refused one should have been.
template <typename Accept>
std::optional<Error> read_strings(std::string_view text, const toml::table& table,
                                  std::string_view key, std::vector<std::string>& target,
                                  Accept accept) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::nullopt;
  const toml::array* entries = node->as_array();
  if (entries == nullptr) return type_error(text, *node, "a sequence of strings");
  std::vector<std::string> strings;
  for (const toml::node& element : *entries) {
    auto entry = element.value_exact<std::string>();
    if (!entry) return type_error(text, element, "a string");
    if (std::optional<std::string_view> expected = accept(*entry)) {
      return toml_error(
          text, element.source(),
          fmt::format("invalid value: {}, expected {}", describe_value(element), *expected));
    }
    strings.push_back(std::move(*entry));
  }
  target = std::move(strings);
  return std::nullopt;
}

std::optional<Error> read_environment(std::string_view text, const toml::table& table,
                                      std::vector<std::string>& target) {
  return read_strings(text, table, "environment", target, [](std::string_view entry) {
    return is_environment_entry(entry)
               ? std::nullopt
               : std::optional<std::string_view>(
                     "NAME=value with a NAME of letters, digits and _ that does not start "
                     "with a digit");
  });
}

constexpr std::string_view kUserIdKind = "a user id from 0 to 4294967295";

// Reads an optional user id: a TOML integer that fits 32 unsigned bits.
std::optional<Error> read_user_id(std::string_view text, const toml::table& table,
                                  std::string_view key, std::optional<std::uint32_t>& target) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::nullopt;
  auto value = node->value_exact<std::int64_t>();
  if (!value) return type_error(text, *node, kUserIdKind);
  if (*value < 0 || *value > std::int64_t{UINT32_MAX}) {
    return toml_error(
        text, node->source(),
        fmt::format("invalid value: {}, expected {}", describe_value(*node), kUserIdKind));
  }
  target = static_cast<std::uint32_t>(*value);
  return std::nullopt;
}

// `min_uid`, `max_uid` and `hidden` of the [users] table.
std::optional<Error> read_listed_accounts(std::string_view text, const toml::table& table,
                                          ListedAccounts& target) {
  std::optional<std::uint32_t> min_uid;
  if (auto error = read_user_id(text, table, "min_uid", min_uid)) return error;
  if (min_uid) target.min_uid = *min_uid;
  if (auto error = read_user_id(text, table, "max_uid", target.max_uid)) return error;
  // An empty range would list nobody: surely a slip, so say so at once.
  if (target.max_uid && *target.max_uid < target.min_uid) {
    const toml::node& node = *table.get("max_uid");
    return toml_error(text, node.source(),
                      fmt::format("invalid value: {}, expected a user id no smaller than "
                                  "min_uid ({})",
                                  describe_value(node), target.min_uid));
  }
  return read_strings(text, table, "hidden", target.hidden,
                      [](std::string_view) { return std::optional<std::string_view>(); });
}

constexpr std::int64_t kLongestBlank = 86'400;
constexpr std::string_view kSecondsKind = "a number of seconds from 0 to 86400";

// Reads an optional whole number of seconds, from 0 to a day.
std::optional<Error> read_seconds(std::string_view text, const toml::table& table,
                                  std::string_view key, std::chrono::seconds& target) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::nullopt;
  auto value = node->value_exact<std::int64_t>();
  if (!value) return type_error(text, *node, kSecondsKind);
  if (*value < 0 || *value > kLongestBlank) {
    return toml_error(
        text, node->source(),
        fmt::format("invalid value: {}, expected {}", describe_value(*node), kSecondsKind));
  }
  target = std::chrono::seconds(*value);
  return std::nullopt;
}

// Reads an optional command: a program and its arguments, each a string
// that can reach exec (no NUL byte). An empty list would start nothing.
std::optional<Error> read_command(std::string_view text, const toml::table& table,
                                  std::string_view key, std::vector<std::string>& target) {
  auto error = read_strings(text, table, key, target, [](std::string_view word) {
    return word.find('\0') == std::string_view::npos
               ? std::nullopt
               : std::optional<std::string_view>("a string without NUL");
  });
  if (error) return error;
  const toml::node* node = table.get(key);
  if (node != nullptr && target.empty()) {
    return toml_error(text, node->source(),
                      "invalid value: sequence, expected a program and its arguments");
  }
  return std::nullopt;
}

Result<const toml::table*> read_table(std::string_view text, const toml::table& document,
                                      std::string_view key, std::string_view expected) {
  const toml::node* node = document.get(key);
  if (node == nullptr) return nullptr;
  const toml::table* table = node->as_table();
  if (table == nullptr) return std::unexpected(type_error(text, *node, expected));
  return table;
}

std::optional<Error> read_appearance_table(std::string_view text, const toml::table& table,
                                           AppearanceConfig& target) {
  if (auto error = read_key(text, table, "wallpaper", "path string", target.wallpaper))
    return error;
  if (auto error = read_key(text, table, "show_clock", "a boolean", target.show_clock))
    return error;
  if (auto error = read_key(text, table, "show_date", "a boolean", target.show_date)) return error;
  if (auto error = read_key(text, table, "stylesheet", "path string", target.stylesheet))
    return error;
  if (auto error = read_key(text, table, "monitor", "a string", target.monitor)) return error;
  return read_seconds(text, table, "blank_after", target.blank_after);
}

std::optional<Error> read_session_table(std::string_view text, const toml::table& table,
                                        SessionConfig& target) {
  if (auto error = read_key(text, table, "default", "a string", target.default_session))
    return error;
  return read_environment(text, table, target.environment);
}

std::optional<Error> read_users_table(std::string_view text, const toml::table& table,
                                      UsersConfig& target) {
  if (auto error = read_key(text, table, "allow_other", "a boolean", target.allow_other))
    return error;
  if (auto error = read_key(text, table, "remember", "a boolean", target.remember)) return error;
  return read_listed_accounts(text, table, target.listed);
}

std::optional<Error> read_accessibility_table(std::string_view text, const toml::table& table,
                                              AccessibilityConfig& target) {
  if (auto error = read_key(text, table, "large_text", "a boolean", target.large_text))
    return error;
  if (auto error = read_key(text, table, "high_contrast", "a boolean", target.high_contrast))
    return error;
  return read_key(text, table, "screen_reader", "a string", target.screen_reader);
}

std::optional<Error> read_power_table(std::string_view text, const toml::table& table,
                                      PowerConfig& target) {
  if (auto error = read_command(text, table, "poweroff_command", target.poweroff_command))
    return error;
  if (auto error = read_command(text, table, "reboot_command", target.reboot_command)) return error;
  if (auto error = read_command(text, table, "suspend_command", target.suspend_command))
    return error;
  return read_command(text, table, "hibernate_command", target.hibernate_command);
}

// Reads the table `key` of the document into `target` with `read_into`,
// when the file has that table.
template <typename Target, typename Read>
std::optional<Error> read_section(std::string_view text, const toml::table& document,
                                  std::string_view key, std::string_view expected, Target& target,
                                  Read read_into) {
  auto table = read_table(text, document, key, expected);
  if (!table) return std::move(table.error());
  if (*table == nullptr) return std::nullopt;
  return read_into(text, **table, target);
}

}  // namespace

Result<GreeterConfig> parse_config(std::string_view text) {
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(toml_error(text, error.source(), error.description()));
  }

  // The tables in this order, so that the first fault in it is the one told.
  GreeterConfig config;
  std::optional<Error> error = read_section(text, document, "appearance", "struct AppearanceConfig",
                                            config.appearance, read_appearance_table);
  if (!error) {
    error = read_section(text, document, "session", "struct SessionConfig", config.session,
                         read_session_table);
  }
  if (!error) {
    error =
        read_section(text, document, "users", "struct UsersConfig", config.users, read_users_table);
  }
  if (!error) {
    error = read_section(text, document, "accessibility", "struct AccessibilityConfig",
                         config.accessibility, read_accessibility_table);
  }
  if (!error) {
    error =
        read_section(text, document, "power", "struct PowerConfig", config.power, read_power_table);
  }
  if (error) return std::unexpected(std::move(*error));
  return config;
}

Result<GreeterConfig> load_config_from(const std::string& path) {
  auto content = read_text_file(path);
  if (!content) {
    if (content.error().not_found()) {
      log::info(kTarget, "configuration not found, using defaults", {log::quoted("path", path)});
      return GreeterConfig{};
    }
    const std::string reason = content.error().text();
    log::warn(kTarget, "could not read configuration",
              {log::quoted("path", path), log::bare("error", reason)});
    return std::unexpected(Error(reason));
  }
  auto config = parse_config(*content);
  if (config) log::info(kTarget, "configuration loaded", {log::quoted("path", path)});
  return config;
}

Result<GreeterConfig> load_config() { return load_config_from(std::string(kConfigPath)); }

}  // namespace orlune
