#pragma once

#include <chrono>
#include <cstddef>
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

// How a field's value is written.
enum class FieldKind {
  // As it is: the greeter's own words and numbers ("count=3").
  Bare,
  // Between double quotes, escaped: the greeter's own text, which may hold
  // spaces ("path=\"/etc/orlune/greeter.toml\"").
  Quoted,
  // Text from outside the greeter: typed in the window, sent by greetd or
  // PAM, read from a file or its name. Quoted and escaped like Quoted, and
  // cut after kOutsideCharacters characters with "…" after the closing
  // quote, so that no such text can forge a line, hide one or fill the
  // journal.
  Outside,
};

// One named value after the message.
struct Field {
  std::string_view name;
  std::string_view value;
  FieldKind kind = FieldKind::Bare;
};

inline Field bare(std::string_view name, std::string_view value) {
  return {name, value, FieldKind::Bare};
}
inline Field quoted(std::string_view name, std::string_view value) {
  return {name, value, FieldKind::Quoted};
}
// Every field whose text comes from outside the greeter is written so.
inline Field outside(std::string_view name, std::string_view value) {
  return {name, value, FieldKind::Outside};
}

// An outside value keeps at most this many characters (a byte that is not
// UTF-8 counts as one).
inline constexpr std::size_t kOutsideCharacters = 256;

// `value` between double quotes as Quoted and Outside fields write it:
// '"' and '\\' escaped with a backslash; LF, CR and tab as \n, \r, \t; the
// other control characters (C0, DEL, C1), the line and paragraph separators
// and the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069) as \u{hex}; a byte that is not part of valid UTF-8 as
// \xHH. With `max_characters`, the rest after that many characters is
// dropped and "…" follows the closing quote.
std::string quote_text(std::string_view value,
                       std::optional<std::size_t> max_characters = std::nullopt);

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
