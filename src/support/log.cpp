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

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
  return text;
}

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

void append_quoted(std::string& out, std::string_view value) {
  out.push_back('"');
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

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
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view directive = trim_ascii(text.substr(start, comma - start));
    start = comma + 1;
    if (directive.empty()) continue;
    std::size_t equals = directive.find('=');
    if (equals == std::string_view::npos) {
      auto level = parse_level(directive);
      if (!level) return std::nullopt;
      filter.directives_.push_back({"", *level});
    } else {
      std::string_view target = trim_ascii(directive.substr(0, equals));
      auto level = parse_level(trim_ascii(directive.substr(equals + 1)));
      if (!valid_target(target) || !level) return std::nullopt;
      filter.directives_.push_back({std::string(target), *level});
    }
  }
  if (filter.directives_.empty()) return std::nullopt;
  return filter;
}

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
  return level >= best->level;
}

Filter filter_from_environment() {
  const char* value = std::getenv("ORLUNE_LOG");
  if (value == nullptr || !g_utf8_validate(value, -1, nullptr)) return Filter::default_filter();
  return Filter::parse(value).value_or(Filter::default_filter());
}

bool colour_from_environment() {
  const char* value = std::getenv("NO_COLOR");
  return value == nullptr || *value == '\0';
}

std::string format_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = time.time_since_epoch();
  const auto whole_seconds = floor<seconds>(since_epoch);
  const auto micros = duration_cast<microseconds>(since_epoch - whole_seconds).count();
  std::time_t seconds_value = whole_seconds.count();
  std::tm utc{};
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
  line += message;
  for (const Field& field : fields) {
    line.push_back(' ');
    if (colour) {
      line += fmt::format("\x1b[3m{}\x1b[0m\x1b[2m=\x1b[0m", field.name);
    } else {
      line += field.name;
      line.push_back('=');
    }
    if (field.quoted) {
      append_quoted(line, field.value);
    } else {
      line += field.value;
    }
  }
  line.push_back('\n');
  return line;
}

bool install(Filter filter, bool colour) {
  auto sink = std::make_unique<Sink>(Sink{std::move(filter), colour});
  const Sink* expected = nullptr;
  if (!installed_sink.compare_exchange_strong(expected, sink.get())) return false;
  sink.release();  // lives for the rest of the process
  return true;
}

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
