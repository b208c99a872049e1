#include "launcher/assignments.hpp"

#include <expected>
#include <optional>

#include "support/text.hpp"

namespace orlune::launcher {
namespace {

constexpr std::string_view kExpansion = "a shell expansion, which is not run";
constexpr std::string_view kUnterminated = "an unterminated quote";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

// Characters that make an unquoted word something other than plain text
// to a shell: expansions, and the operators that end a simple command.
std::optional<std::string_view> unquoted_fault(char c) {
  if (c == '$' || c == '`') return kExpansion;
  if (c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')') {
    return "shell syntax beyond an assignment";
  }
  return std::nullopt;
}

// Appends the "..." part that starts at `at` (after the opening quote) to
// `value`; the index after its closing quote, or why it cannot be read.
std::expected<std::size_t, std::string> read_double_quoted(std::string_view text, std::size_t at,
                                                           std::string& value) {
  for (;;) {
    if (at == text.size()) return std::unexpected(std::string(kUnterminated));
    const char c = text[at++];
    if (c == '"') return at;
    if (c == '$' || c == '`') return std::unexpected(std::string(kExpansion));
    // Inside double quotes a backslash quotes only these; before any other
    // character it stays.
    if (c == '\\' && at < text.size() && std::string_view("$`\"\\").contains(text[at])) {
      value.push_back(text[at++]);
    } else {
      value.push_back(c);
    }
  }
}

struct Word {
  std::string value;
  std::string_view rest;  // the line after the word
};

// Reads the shell word at the start of `text`, up to an unquoted blank.
std::expected<Word, std::string> read_word(std::string_view text) {
  Word word;
  std::size_t at = 0;
  // A shell expands an unquoted ~ at the start of an assigned value and
  // after each unquoted ':' in it.
  bool tilde_expands = true;
  while (at < text.size() && !is_blank(text[at])) {
    const char c = text[at++];
    if (c == '~' && tilde_expands) return std::unexpected(std::string(kExpansion));
    tilde_expands = c == ':';
    if (c == '\'') {
      const std::size_t close = text.find('\'', at);
      if (close == std::string_view::npos) return std::unexpected(std::string(kUnterminated));
      word.value.append(text.substr(at, close - at));
      at = close + 1;
    } else if (c == '"') {
      auto after = read_double_quoted(text, at, word.value);
      if (!after) return std::unexpected(std::move(after.error()));
      at = *after;
    } else if (c == '\\') {
      if (at == text.size()) return std::unexpected("a line continued onto the next one");
      word.value.push_back(text[at++]);
    } else if (auto fault = unquoted_fault(c)) {
      return std::unexpected(std::string(*fault));
    } else {
      word.value.push_back(c);
    }
  }
  word.rest = text.substr(at);
  return word;
}

// The assignment on one line, none for a blank or comment line, or why the
// line is skipped.
std::expected<std::optional<Assignment>, std::string> parse_line(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return std::unexpected("a NUL byte");
  line = skip_blanks(line);
  if (line.empty() || line.starts_with('#')) return std::nullopt;
  if (line.starts_with("export") && line.size() > 6 && is_blank(line[6])) {
    line = skip_blanks(line.substr(6));
  }
  std::size_t name_end = 0;
  if (!line.empty() && is_name_start(line.front())) {
    while (name_end < line.size() && is_name_char(line[name_end])) ++name_end;
  }
  if (name_end == 0 || name_end == line.size() || line[name_end] != '=') {
    return std::unexpected("not a NAME=value assignment");
  }
  auto word = read_word(line.substr(name_end + 1));
  if (!word) return std::unexpected(std::move(word.error()));
  const std::string_view rest = skip_blanks(word->rest);
  if (!rest.empty() && !rest.starts_with('#')) {
    return std::unexpected("more than one word (quote a value that holds blanks)");
  }
  return Assignment{std::string(line.substr(0, name_end)), std::move(word->value)};
}

}  // namespace

Parsed<std::vector<Assignment>> parse_assignments(std::string_view text) {
  Parsed<std::vector<Assignment>> parsed;
  const auto lines = text::split_lines(text);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    auto assignment = parse_line(lines[index]);
    if (!assignment) {
      parsed.skipped.push_back({index + 1, std::move(assignment.error())});
    } else if (*assignment) {
      parsed.settings.push_back(std::move(**assignment));
    }
  }
  return parsed;
}

}  // namespace orlune::launcher
