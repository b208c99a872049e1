/*
 * Turns log events into single lines on standard output. A filter parsed from directives goes to
 * install() with the colour choice, and the resulting sink sits behind one atomic pointer that
 * emit() reads. emit() drops an event when there is no sink or the filter refuses it; otherwise it
 * stamps the time, builds the line with format_line, which escapes values through quote_text, and
 * hands the whole line to write_all. install() has to come before the first event that should be
 * seen.
 */
#include "support/log.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "support/file.hpp"

namespace orlune::log {
namespace {

// Ignores ASCII case, so "WARN" and "Warning" both give Warn; anything else, the empty text
// included, gives none and makes Filter::parse fail.
std::optional<Level> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(g_ascii_tolower(c)));
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "error") return Level::Error;
  return std::nullopt;
}

// The result is a view into the caller's text and lives only as long as that text.
std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
  return text;
}

// Refusing an empty target keeps the empty string free to mean every target in a Directive.
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (char c : target) {
    if (!(g_ascii_isalnum(c) || c == '_' || c == ':' || c == '-')) return false;
  }
  return true;
}

// A target prefix matches whole path segments only: "orlune_greeter" covers
// "orlune_greeter::config" but not "orlune_greeterx".
bool target_matches(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

// INFO and WARN carry a leading space so that each name is five columns wide and the messages line
// up.
std::string_view level_text(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return " INFO";
    case Level::Warn:
      return " WARN";
    case Level::Error:
      return "ERROR";
  }
  return "ERROR";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Error:
      return "\x1b[31m";
  }
  return "";
}

// Characters that would move, break or hide text when a line is shown:
// those with a control function of their own, the separators that end a
// line in some viewers, and those that reorder the text around them.
bool needs_escape(gunichar c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  if (c == 0x2028 || c == 0x2029) return true;
  return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

// `bytes` is the UTF-8 form of `c`, copied unchanged when nothing needs escaping.
void append_character(std::string& out, gunichar c, std::string_view bytes) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      if (needs_escape(c)) {
        out += fmt::format("\\u{{{:x}}}", c);
      } else {
        out += bytes;
      }
  }
}

// The character at the start of `text` and its length in bytes; none when
// the bytes there are not valid UTF-8.
std::optional<std::pair<gunichar, std::size_t>> next_character(std::string_view text) {
  // `text` must not be empty, since front() of an empty view is undefined; quote_text checks this
  // in its loop.
  const auto lead = static_cast<unsigned char>(text.front());
  if (lead < 0x80) return std::pair{static_cast<gunichar>(lead), std::size_t{1}};
  const gunichar c = g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
  // GLib gives -2 for a sequence cut off by the end of the text and -1 for other invalid bytes.
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return std::nullopt;
  // The lead byte alone gives the length, which holds only because the sequence was validated
  // above.
  return std::pair{c, static_cast<std::size_t>(g_utf8_skip[lead])};
}

}  // namespace

std::string quote_text(std::string_view value, std::optional<std::size_t> max_characters) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  std::size_t characters = 0;
  while (!value.empty()) {
    // Tested only while text remains, so a value of exactly the limit is not marked as cut: with a
    // limit of 3, abc stays "abc" and abcd becomes "abc"….
    if (max_characters && characters == *max_characters) {
      out += "\"…";
      return out;
    }
    // Counts characters read, not written: a long escape still uses up one.
    ++characters;
    if (auto character = next_character(value)) {
      append_character(out, character->first, value.substr(0, character->second));
      value.remove_prefix(character->second);
    } else {
      // Skips a single byte and tries again at the next, so valid text after a bad byte is kept.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(value.front()));
      value.remove_prefix(1);
    }
  }
  out.push_back('"');
  return out;
}

namespace {

struct Sink {
  Filter filter;
  bool colour;
};

// The one process-wide sink. It is set once at startup and never freed, so
// threads that log late never see it go away.
std::atomic<const Sink*> installed_sink{nullptr};

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  std::size_t start = 0;
  // With `<=`, a trailing comma leads to one more, empty piece: "info," has size 5, start becomes
  // 5, then 6, and the loop ends. substr at exactly size() is allowed.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view directive = trim_ascii(text.substr(start, comma - start));
    start = comma + 1;
    if (directive.empty()) continue;
    // Splits at the first '='; a second one ends up in the level text and fails there.
    std::size_t equals = directive.find('=');
    if (equals == std::string_view::npos) {
      auto level = parse_level(directive);
      // One bad directive rejects the whole text, rather than leaving a filter that is half
      // applied.
      if (!level) return std::nullopt;
      filter.directives_.push_back({"", *level});
    } else {
      std::string_view target = trim_ascii(directive.substr(0, equals));
      auto level = parse_level(trim_ascii(directive.substr(equals + 1)));
      if (!valid_target(target) || !level) return std::nullopt;
      filter.directives_.push_back({std::string(target), *level});
    }
  }
  // Text of nothing but blanks and commas is a failure, not a filter that shows nothing.
  if (filter.directives_.empty()) return std::nullopt;
  return filter;
}

// The dereference relies on this literal parsing; keep it valid when changing it.
Filter Filter::default_filter() { return *parse("orlune_greeter=info,warn"); }

bool Filter::enabled(std::string_view target, Level level) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    if (!directive.target.empty() && !target_matches(directive.target, target)) continue;
    // Longest target wins; among equals the later directive wins.
    if (best == nullptr || directive.target.size() >= best->target.size()) best = &directive;
  }
  // Nothing names this target and there is no bare level: show nothing.
  if (best == nullptr) return false;
  // Relies on Level being declared from least to most severe. With "orlune_greeter=info,warn",
  // Info passes for "orlune_greeter::config", as the 14-character target beats the empty one, but
  // not for "other", where Warn decides.
  return level >= best->level;
}

Filter filter_from_environment() {
  const char* value = std::getenv("ORLUNE_LOG");
  if (value == nullptr || !g_utf8_validate(value, -1, nullptr)) return Filter::default_filter();
  return Filter::parse(value).value_or(Filter::default_filter());
}

bool colour_wanted(bool output_is_terminal, const char* no_color) {
  return output_is_terminal && (no_color == nullptr || *no_color == '\0');
}

bool colour_from_environment() {
  return colour_wanted(::isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"));
}

std::string format_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = time.time_since_epoch();
  // floor rounds down before 1970 too, so the microseconds stay within 0 to 999999: -0.25 s splits
  // into -1 s and 750000.
  const auto whole_seconds = floor<seconds>(since_epoch);
  const auto micros = duration_cast<microseconds>(since_epoch - whole_seconds).count();
  std::time_t seconds_value = whole_seconds.count();
  std::tm utc{};
  // gmtime_r fills the caller's own buffer, so threads can log at the same time.
  if (gmtime_r(&seconds_value, &utc) == nullptr) return "<unknown time>";
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc) == 0) return "<unknown time>";
  return fmt::format("{}.{:06}Z", text, micros);
}

std::string format_line(std::string_view timestamp, Level level, std::string_view message,
                        std::initializer_list<Field> fields, bool colour) {
  std::string line;
  line.reserve(96 + message.size());
  if (colour) {
    line += fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m ", timestamp, level_colour(level),
                        level_text(level));
  } else {
    line += fmt::format("{} {} ", timestamp, level_text(level));
  }
  // The message, field names and Bare values go in unescaped; a line feed in one of them would
  // split the event over two lines.
  line += message;
  for (const Field& field : fields) {
    line.push_back(' ');
    if (colour) {
      line += fmt::format("\x1b[3m{}\x1b[0m\x1b[2m=\x1b[0m", field.name);
    } else {
      line += field.name;
      line.push_back('=');
    }
    switch (field.kind) {
      case FieldKind::Bare:
        line += field.value;
        break;
      case FieldKind::Quoted:
        line += quote_text(field.value);
        break;
      case FieldKind::Outside:
        line += quote_text(field.value, kOutsideCharacters);
        break;
    }
  }
  line.push_back('\n');
  return line;
}

bool install(Filter filter, bool colour) {
  auto sink = std::make_unique<Sink>(Sink{std::move(filter), colour});
  const Sink* expected = nullptr;
  // Succeeds only while the pointer is null; otherwise the unique_ptr frees the new sink. The
  // exchange also publishes the finished Sink to the acquire load in emit().
  if (!installed_sink.compare_exchange_strong(expected, sink.get())) return false;
  sink.release();  // lives for the rest of the process
  return true;
}

// The views in `fields` need to live only until this returns, since their text is copied into the
// line.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  const Sink* sink = installed_sink.load(std::memory_order_acquire);
  if (sink == nullptr || !sink->filter.enabled(target, level)) return;
  std::string line = format_line(format_timestamp(std::chrono::system_clock::now()), level, message,
                                 fields, sink->colour);
  // A line that cannot be written is dropped: logging never stops the
  // greeter.
  (void)write_all(STDOUT_FILENO, line);
}

}  // namespace orlune::log
