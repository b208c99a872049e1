#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The greeter's log: one line per event on standard output.
//
//   2026-12-15T03:55:16.123456Z  INFO configuration loaded path="/etc/orlune/greeter.toml"
//
// Events are filtered by target (a module path such as
// "orlune_greeter::config") with directives read from ORLUNE_LOG.
namespace orlune::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// One named value after the message. `quoted` values are written between
// double quotes with escapes; the others are written bare, as displayed.
struct Field {
  std::string_view name;
  std::string_view value;
  bool quoted = false;
};

inline Field bare(std::string_view name, std::string_view value) { return {name, value, false}; }
inline Field quoted(std::string_view name, std::string_view value) { return {name, value, true}; }

// Comma-separated directives, each `level` or `target=level`; the directive
// with the longest target prefix that matches an event's target decides.
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view text);
  static Filter default_filter();

  bool enabled(std::string_view target, Level level) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    Level level;
  };
  std::vector<Directive> directives_;
};

// Reads ORLUNE_LOG; unset, not UTF-8 or unparsable gives the default filter.
Filter filter_from_environment();

// Colour is for a person at a terminal: on when standard output is one and
// NO_COLOR is unset or empty. A journal or a file gets plain text, which
// journald stores as text rather than as binary data.
bool colour_wanted(bool output_is_terminal, const char* no_color);
// colour_wanted for this process's standard output and environment.
bool colour_from_environment();

std::string format_timestamp(std::chrono::system_clock::time_point time);

std::string format_line(std::string_view timestamp, Level level, std::string_view message,
                        std::initializer_list<Field> fields, bool colour);

// Installs the process-wide sink writing to standard output. Returns false
// when one is installed already.
bool install(Filter filter, bool colour);

// Writes one event through the installed sink; does nothing without a sink.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::Error, target, message, fields);
}

}  // namespace orlune::log
