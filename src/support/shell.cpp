#include "support/shell.hpp"

#include <algorithm>

namespace orlune {
namespace {

bool separates_words(char c) { return c == ' ' || c == '\t' || c == '\n'; }

Error unparsable() { return Error("unparsable shell words"); }

// Reads shell words from the front of a text, one function for each place
// a character can stand in: between words, in a word, after a backslash,
// in single quotes, in double quotes. Every character the shell treats
// specially is ASCII, so walking bytes is walking characters.
class ShellWordScanner {
 public:
  explicit ShellWordScanner(std::string_view text) : text_(text) {}

  Result<std::vector<std::string>> split() {
    std::vector<std::string> words;
    while (skip_to_word()) {
      auto word = read_word();
      if (!word) return std::unexpected(std::move(word.error()));
      words.push_back(std::move(*word));
    }
    return words;
  }

 private:
  bool at_end() const { return position_ == text_.size(); }
  char peek() const { return text_[position_]; }
  char take() { return text_[position_++]; }

  // A backslash before a line feed joins two lines: both go, and no word
  // starts or ends there.
  bool at_line_continuation() const { return text_.substr(position_).starts_with("\\\n"); }

  // Passes over blanks, comments and line continuations; false when the
  // text ends before another word.
  bool skip_to_word() {
    while (!at_end()) {
      if (separates_words(peek())) {
        ++position_;
      } else if (peek() == '#') {
        const std::size_t line_end = text_.find('\n', position_);
        position_ = line_end == std::string_view::npos ? text_.size() : line_end + 1;
      } else if (at_line_continuation()) {
        position_ += 2;
      } else {
        return true;
      }
    }
    return false;
  }

  // One word, up to an unquoted blank or the end; quoted parts and escaped
  // characters join the plain ones.
  Result<std::string> read_word() {
    std::string word;
    while (!at_end() && !separates_words(peek())) {
      const char c = take();
      Result<void> part;
      if (c == '\'') {
        part = read_single_quoted(word);
      } else if (c == '"') {
        part = read_double_quoted(word);
      } else if (c == '\\') {
        part = read_escaped(word);
      } else {
        word.push_back(c);
      }
      if (!part) return std::unexpected(std::move(part.error()));
    }
    return word;
  }

  // After an unquoted backslash: the next character as it is.
  Result<void> read_escaped(std::string& word) {
    if (at_end()) return std::unexpected(unparsable());
    const char c = take();
    if (c != '\n') word.push_back(c);
    return {};
  }

  // After an opening single quote: everything up to the closing one.
  Result<void> read_single_quoted(std::string& word) {
    const std::size_t quote = text_.find('\'', position_);
    if (quote == std::string_view::npos) return std::unexpected(unparsable());
    word += text_.substr(position_, quote - position_);
    position_ = quote + 1;
    return {};
  }

  // After an opening double quote: up to the closing one, where a backslash
  // escapes only $ ` " \ and the line feed and stays before anything else.
  Result<void> read_double_quoted(std::string& word) {
    while (!at_end()) {
      const char c = take();
      if (c == '"') return {};
      if (c != '\\') {
        word.push_back(c);
        continue;
      }
      if (at_end()) break;
      const char escaped = take();
      if (escaped == '\n') continue;
      if (std::string_view("$`\"\\").find(escaped) == std::string_view::npos) word.push_back('\\');
      word.push_back(escaped);
    }
    return std::unexpected(unparsable());
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

std::string quote_shell_word(std::string_view word) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  };
  if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return std::string(word);
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

Result<std::vector<std::string>> split_shell_words(std::string_view text) {
  return ShellWordScanner(text).split();
}

}  // namespace orlune
