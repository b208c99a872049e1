#include "config.hpp"

#include <fmt/format.h>

#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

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

// A table's key as the dotted path names it: bare when TOML allows, else a
// quoted string with TOML's escapes, control characters included.
std::string path_part(std::string_view key) {
  const bool bare = !key.empty() && std::ranges::all_of(key, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  if (bare) return std::string(key);
  std::string quoted = "\"";
  for (char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      quoted += fmt::format("\\u{:04X}", byte);
      continue;
    }
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string dotted(std::string_view table_path, std::string_view key) {
  if (table_path.empty()) return path_part(key);
  return fmt::format("{}.{}", table_path, path_part(key));
}

// What reading the file finds besides the settings: the faults and the
// unknown keys, each with its place in the text.
class Findings {
 public:
  Findings(std::string_view text, LoadedConfig& loaded) : text_(text), loaded_(loaded) {}

  // `key` takes its built-in value: what `where` holds is not what was
  // expected.
  void fault(std::string key, const toml::source_region& where, std::string reason) {
    Error cause = toml_error(text_, where, reason);
    loaded_.faults.push_back(ConfigFault{
        .key = std::move(key),
        .line = static_cast<std::size_t>(where.begin.line),
        .column = static_cast<std::size_t>(where.begin.column),
        .reason = std::move(reason),
        .cause = std::move(cause),
    });
  }

  void unknown(std::string key, const toml::source_region& where) {
    loaded_.unknown_keys.push_back(UnknownKey{
        .key = std::move(key),
        .line = static_cast<std::size_t>(where.begin.line),
        .column = static_cast<std::size_t>(where.begin.column),
    });
  }

 private:
  std::string_view text_;
  LoadedConfig& loaded_;
};

// One table of the file, read key by key. Every key a reader asks for is
// known; a value of the wrong kind or out of range is a fault, and its
// target keeps the built-in value. The keys nobody asked for are unknown.
// New keys are read through these readers, so each gets the same rules.
class TableKeys {
 public:
  TableKeys(Findings& findings, const toml::table& table, std::string path)
      : findings_(findings), table_(table), path_(std::move(path)) {}

  Findings& findings() { return findings_; }
  // The dotted path of one of this table's keys.
  std::string path_of(std::string_view key) const { return dotted(path_, key); }

  // The value of `key`, now known; null when the file does not set it.
  const toml::node* find(std::string_view key) {
    known_.push_back(key);
    return table_.get(key);
  }

  // `node`, the value of `key` or an element of it, is not what was
  // expected: `key` keeps its built-in value.
  void fault(std::string_view key, const toml::node& node, std::string reason) {
    findings_.fault(path_of(key), node.source(), std::move(reason));
  }
  void type_fault(std::string_view key, const toml::node& node, std::string_view expected) {
    fault(key, node, fmt::format("invalid type: {}, expected {}", describe_value(node), expected));
  }
  void value_fault(std::string_view key, const toml::node& node, std::string_view expected) {
    fault(key, node, fmt::format("invalid value: {}, expected {}", describe_value(node), expected));
  }

  // Reads `key` into `target` when it holds a value of that kind.
  template <typename T>
  void read(std::string_view key, std::string_view expected, T& target) {
    const toml::node* node = find(key);
    if (node == nullptr) return;
    if (auto value = node->value_exact<T>()) {
      target = *value;
    } else {
      type_fault(key, *node, expected);
    }
  }

  // Each key of the table that no reader asked for (parse_config puts them
  // in the file's order).
  void report_unknown() {
    for (const auto& [key, value] : table_) {
      if (std::ranges::find(known_, key.str()) == known_.end()) {
        findings_.unknown(path_of(key.str()), key.source());
      }
    }
  }

 private:
  Findings& findings_;
  const toml::table& table_;
  std::string path_;
  std::vector<std::string_view> known_;
};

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

// Reads an array of strings; `accept` vets each entry and returns what a
// refused one should have been. One entry at fault and the whole key keeps
// its built-in value, as any other key would.
template <typename Accept>
void read_strings(TableKeys& keys, std::string_view key, std::vector<std::string>& target,
                  Accept accept) {
  const toml::node* node = keys.find(key);
  if (node == nullptr) return;
  const toml::array* entries = node->as_array();
  if (entries == nullptr) {
    keys.type_fault(key, *node, "a sequence of strings");
    return;
  }
  std::vector<std::string> strings;
  for (const toml::node& element : *entries) {
    auto entry = element.value_exact<std::string>();
    if (!entry) {
      keys.type_fault(key, element, "a string");
      return;
    }
    if (std::optional<std::string_view> expected = accept(*entry)) {
      keys.value_fault(key, element, *expected);
      return;
    }
    strings.push_back(std::move(*entry));
  }
  target = std::move(strings);
}

void read_environment(TableKeys& keys, std::vector<std::string>& target) {
  read_strings(keys, "environment", target, [](std::string_view entry) {
    return is_environment_entry(entry)
               ? std::nullopt
               : std::optional<std::string_view>(
                     "NAME=value with a NAME of letters, digits and _ that does not start "
                     "with a digit");
  });
}

// gdk-pixbuf's format names are letters and digits ("png", "jpeg"); the
// decoder's request joins them with commas.
void read_picture_formats(TableKeys& keys, std::vector<std::string>& target) {
  read_strings(keys, "picture_formats", target, [](std::string_view name) {
    const bool is_name = !name.empty() && std::ranges::all_of(name, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '-' || c == '_';
    });
    return is_name ? std::nullopt
                   : std::optional<std::string_view>(
                         "a gdk-pixbuf format name such as \"png\" or \"jpeg\"");
  });
}

constexpr std::string_view kUserIdKind = "a user id from 0 to 4294967295";

// Reads a user id: a TOML integer that fits 32 unsigned bits.
void read_user_id(TableKeys& keys, std::string_view key, std::optional<std::uint32_t>& target) {
  const toml::node* node = keys.find(key);
  if (node == nullptr) return;
  auto value = node->value_exact<std::int64_t>();
  if (!value) {
    keys.type_fault(key, *node, kUserIdKind);
  } else if (*value < 0 || *value > std::int64_t{UINT32_MAX}) {
    keys.value_fault(key, *node, kUserIdKind);
  } else {
    target = static_cast<std::uint32_t>(*value);
  }
}

// `min_uid`, `max_uid` and `hidden` of the [users] table.
void read_listed_accounts(TableKeys& keys, ListedAccounts& target) {
  std::optional<std::uint32_t> min_uid;
  read_user_id(keys, "min_uid", min_uid);
  if (min_uid) target.min_uid = *min_uid;
  std::optional<std::uint32_t> max_uid;
  read_user_id(keys, "max_uid", max_uid);
  // An empty range would list nobody: surely a slip. The upper bound gives
  // way, so that the slip hides nobody.
  if (max_uid && *max_uid < target.min_uid) {
    keys.value_fault("max_uid", *keys.find("max_uid"),
                     fmt::format("a user id no smaller than min_uid ({})", target.min_uid));
  } else if (max_uid) {
    target.max_uid = max_uid;
  }
  read_strings(keys, "hidden", target.hidden,
               [](std::string_view) { return std::optional<std::string_view>(); });
}

// The most directory accounts the list can hold: as many as the state file
// remembers.
constexpr std::int64_t kLargestRecentLimit = 1000;
constexpr std::string_view kRecentLimitKind = "a count from 0 to 1000";

void read_recent_limit(TableKeys& keys, std::size_t& target) {
  const toml::node* node = keys.find("recent_limit");
  if (node == nullptr) return;
  auto value = node->value_exact<std::int64_t>();
  if (!value) {
    keys.type_fault("recent_limit", *node, kRecentLimitKind);
  } else if (*value < 0 || *value > kLargestRecentLimit) {
    keys.value_fault("recent_limit", *node, kRecentLimitKind);
  } else {
    target = static_cast<std::size_t>(*value);
  }
}

constexpr std::int64_t kLongestBlank = 86'400;
constexpr std::string_view kSecondsKind = "a number of seconds from 0 to 86400";

// Reads a whole number of seconds, from 0 to a day.
void read_seconds(TableKeys& keys, std::string_view key, std::chrono::seconds& target) {
  const toml::node* node = keys.find(key);
  if (node == nullptr) return;
  auto value = node->value_exact<std::int64_t>();
  if (!value) {
    keys.type_fault(key, *node, kSecondsKind);
  } else if (*value < 0 || *value > kLongestBlank) {
    keys.value_fault(key, *node, kSecondsKind);
  } else {
    target = std::chrono::seconds(*value);
  }
}

void read_appearance_table(TableKeys& keys, AppearanceConfig& target) {
  keys.read("wallpaper", "path string", target.wallpaper);
  keys.read("show_clock", "a boolean", target.show_clock);
  keys.read("show_date", "a boolean", target.show_date);
  keys.read("stylesheet", "path string", target.stylesheet);
  keys.read("monitor", "a string", target.monitor);
  keys.read("reveal_password", "a boolean", target.reveal_password);
  keys.read("banner", "a string", target.banner);
  read_seconds(keys, "blank_after", target.blank_after);
}

// Reads a command: a program and its arguments, each a string that can
// reach exec (no NUL byte). An empty list would start nothing.
void read_command(TableKeys& keys, std::string_view key, std::vector<std::string>& target) {
  const toml::node* node = keys.find(key);
  const toml::array* words = node != nullptr ? node->as_array() : nullptr;
  if (words != nullptr && words->empty()) {
    keys.value_fault(key, *node, "a program and its arguments");
    return;
  }
  read_strings(keys, key, target, [](std::string_view word) {
    return word.find('\0') == std::string_view::npos
               ? std::nullopt
               : std::optional<std::string_view>("a string without NUL");
  });
}

void read_power_table(TableKeys& keys, PowerConfig& target) {
  read_command(keys, "poweroff_command", target.poweroff_command);
  read_command(keys, "reboot_command", target.reboot_command);
  read_command(keys, "suspend_command", target.suspend_command);
  read_command(keys, "hibernate_command", target.hibernate_command);
}

void read_session_table(TableKeys& keys, SessionConfig& target) {
  keys.read("default", "a string", target.default_session);
  read_environment(keys, target.environment);
}

void read_users_table(TableKeys& keys, UsersConfig& target) {
  keys.read("allow_other", "a boolean", target.allow_other);
  keys.read("remember", "a boolean", target.remember);
  keys.read("show_list", "a boolean", target.show_list);
  read_recent_limit(keys, target.recent_limit);
  read_picture_formats(keys, target.picture_formats);
  read_listed_accounts(keys, target.listed);
}

void read_accessibility_table(TableKeys& keys, AccessibilityConfig& target) {
  keys.read("large_text", "a boolean", target.large_text);
  keys.read("high_contrast", "a boolean", target.high_contrast);
  keys.read("screen_reader", "a string", target.screen_reader);
}

constexpr std::string_view kLayoutIndicatorKind = "one of \"auto\", \"always\", \"never\"";

void read_keyboard_table(TableKeys& keys, KeyboardConfig& target) {
  const toml::node* node = keys.find("show_layout");
  if (node == nullptr) return;
  auto value = node->value_exact<std::string>();
  if (!value) {
    keys.type_fault("show_layout", *node, kLayoutIndicatorKind);
  } else if (*value == "auto") {
    target.show_layout = LayoutIndicator::Auto;
  } else if (*value == "always") {
    target.show_layout = LayoutIndicator::Always;
  } else if (*value == "never") {
    target.show_layout = LayoutIndicator::Never;
  } else {
    keys.value_fault("show_layout", *node, kLayoutIndicatorKind);
  }
}

// Reads the table `key` of the document into `target` with `read_into`,
// when the file has that table. A value that is no table leaves the whole
// table at its built-in values.
template <typename Target, typename Read>
void read_section(TableKeys& document, std::string_view key, std::string_view expected,
                  Target& target, Read read_into) {
  const toml::node* node = document.find(key);
  if (node == nullptr) return;
  const toml::table* table = node->as_table();
  if (table == nullptr) {
    document.type_fault(key, *node, expected);
    return;
  }
  TableKeys keys(document.findings(), *table, document.path_of(key));
  read_into(keys, target);
  keys.report_unknown();
}

template <typename Item>
void sort_by_place(std::vector<Item>& items) {
  std::ranges::stable_sort(items, [](const Item& a, const Item& b) {
    return std::pair(a.line, a.column) < std::pair(b.line, b.column);
  });
}

// One ERROR for each fault and one WARN for each unknown key, each naming
// its place in the file.
void log_findings(const std::string& path, const LoadedConfig& loaded) {
  for (const ConfigFault& fault : loaded.faults) {
    const std::string line = std::to_string(fault.line);
    const std::string column = std::to_string(fault.column);
    if (fault.key.empty()) {
      log::error(kTarget, "configuration does not parse, using the built-in settings",
                 {log::outside("path", path), log::bare("line", line), log::bare("column", column),
                  log::outside("error", fault.reason)});
    } else {
      log::error(
          kTarget, "configuration error, the key takes its built-in value",
          {log::outside("path", path), log::outside("key", fault.key), log::bare("line", line),
           log::bare("column", column), log::outside("error", fault.reason)});
    }
  }
  for (const UnknownKey& unknown : loaded.unknown_keys) {
    log::warn(kTarget, "unknown configuration key ignored",
              {log::outside("path", path), log::outside("key", unknown.key),
               log::bare("line", std::to_string(unknown.line)),
               log::bare("column", std::to_string(unknown.column))});
  }
}

}  // namespace

LoadedConfig parse_config(std::string_view text) {
  LoadedConfig loaded;
  Findings findings(text, loaded);
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& error) {
    findings.fault("", error.source(), std::string(error.description()));
    return loaded;
  }
  TableKeys keys(findings, document, "");
  GreeterConfig& config = loaded.config;
  read_section(keys, "appearance", "struct AppearanceConfig", config.appearance,
               read_appearance_table);
  read_section(keys, "session", "struct SessionConfig", config.session, read_session_table);
  read_section(keys, "users", "struct UsersConfig", config.users, read_users_table);
  read_section(keys, "accessibility", "struct AccessibilityConfig", config.accessibility,
               read_accessibility_table);
  read_section(keys, "keyboard", "struct KeyboardConfig", config.keyboard, read_keyboard_table);
  read_section(keys, "power", "struct PowerConfig", config.power, read_power_table);
  keys.report_unknown();
  sort_by_place(loaded.faults);
  sort_by_place(loaded.unknown_keys);
  return loaded;
}

LoadedConfig load_config_from(const std::string& path) {
  auto content = read_file(path);
  if (!content) {
    if (content.error().not_found()) {
      log::info(kTarget, "configuration not found, using defaults", {log::outside("path", path)});
      return {};
    }
    const std::string reason = content.error().text();
    log::error(kTarget, "could not read configuration, using the built-in settings",
               {log::outside("path", path), log::bare("error", reason)});
    LoadedConfig unread;
    unread.faults.push_back(ConfigFault{.key = "",
                                        .line = 0,
                                        .column = 0,
                                        .reason = reason,
                                        .cause = Error(reason).context("reading " + path)});
    return unread;
  }
  LoadedConfig loaded = parse_config(*content);
  log_findings(path, loaded);
  if (loaded.faults.empty()) {
    log::info(kTarget, "configuration loaded", {log::outside("path", path)});
  }
  return loaded;
}

LoadedConfig load_config() { return load_config_from(std::string(kConfigPath)); }

}  // namespace orlune
