/*
 * Turns the text of two file formats into the same four keyboard settings. One table ties each
 * setting to its name in either format, so both parsers find a field there and write through its
 * member pointer. The shell format is left to parse_assignments, while the Xorg format is split
 * into words line by line, with the enclosing section remembered between lines. Reading tries the
 * Debian file first and takes the Xorg file only when that one sets nothing.
 */
#include "launcher/keyboard.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "launcher/assignments.hpp"
#include "support/text.hpp"

namespace orlune::launcher {
namespace {

// Each setting under its two names: the Debian file's variable, and the
// Xorg option as xorg_name folds it.
struct KeyboardField {
  std::string_view variable_name;
  std::string_view option_name;
  std::string KeyboardSettings::*member;
};

constexpr KeyboardField kFields[] = {
    {"XKBMODEL", "xkbmodel", &KeyboardSettings::model},
    {"XKBLAYOUT", "xkblayout", &KeyboardSettings::layout},
    {"XKBVARIANT", "xkbvariant", &KeyboardSettings::variant},
    {"XKBOPTIONS", "xkboptions", &KeyboardSettings::options},
};

struct XorgToken {
  std::string text;
  // Tells "..." strings from bare words, since an option's name and value are accepted only in
  // quotes.
  bool quoted = false;
};

// The words of one xorg.conf line up to a # comment: bare words, and
// "..." strings taken as they stand.
std::optional<std::vector<XorgToken>> xorg_tokens(std::string_view line) {
  std::vector<XorgToken> tokens;
  std::size_t at = 0;
  while (at < line.size()) {
    const char c = line[at];
    if (c == ' ' || c == '\t') {
      ++at;
    } else if (c == '#') {
      // Reached only outside quotes, so a # within "..." stays part of the string.
      break;
    } else if (c == '"') {
      const std::size_t close = line.find('"', at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      tokens.push_back({std::string(line.substr(at + 1, close - at - 1)), true});
      at = close + 1;
    } else {
      // A bare word also ends at a quote or #, so Option"XkbModel" gives two tokens. Without a
      // delimiter the search returns npos, and min brings that back to the line's end. The
      // character at `at` is no delimiter here, so the loop moves on.
      const std::size_t end = std::min(line.find_first_of(" \t#\"", at), line.size());
      tokens.push_back({std::string(line.substr(at, end - at)), false});
      at = end;
    }
  }
  return tokens;
}

// Xorg's comparison of keywords and option names: no case, and '_' and
// blanks do not count ("XkbLayout", "xkb_layout", "Xkb Layout").
std::string xorg_name(std::string_view name) {
  std::string folded;
  for (char c : name) {
    if (c == '_' || c == ' ' || c == '\t') continue;
    folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return folded;
}

// One Option line of an InputClass section into `settings`; the reason
// when the line is skipped.
std::optional<std::string> apply_xorg_option(const std::vector<XorgToken>& tokens,
                                             KeyboardSettings& settings) {
  if (tokens.size() < 2 || tokens.size() > 3 || !tokens[1].quoted ||
      (tokens.size() == 3 && !tokens[2].quoted)) {
    return "not Option \"name\" \"value\"";
  }
  const std::string name = xorg_name(tokens[1].text);
  const auto field = std::ranges::find(kFields, name, &KeyboardField::option_name);
  // An option the table does not know is no error, so it passes without a reason. This comes
  // before the check for a value, so only a keyboard option is reported for lacking one.
  if (field == std::ranges::end(kFields)) return std::nullopt;
  if (tokens.size() == 2) return "Option \"" + tokens[1].text + "\" without a value";
  // A later line for the same option replaces the earlier value, even with an empty one.
  settings.*field->member = tokens[2].text;
  return std::nullopt;
}

}  // namespace

bool KeyboardSettings::empty() const {
  return model.empty() && layout.empty() && variant.empty() && options.empty();
}

Parsed<KeyboardSettings> parse_debian_keyboard(std::string_view text) {
  auto assignments = parse_assignments(text);
  Parsed<KeyboardSettings> parsed{{}, std::move(assignments.skipped)};
  for (const auto& assignment : assignments.settings) {
    const auto field = std::ranges::find(kFields, assignment.name, &KeyboardField::variable_name);
    // Assignments come in file order, so the last one for a name stands: XKBMODEL=a followed by
    // XKBMODEL= leaves the model empty.
    if (field != std::ranges::end(kFields)) parsed.settings.*field->member = assignment.value;
  }
  return parsed;
}

Parsed<KeyboardSettings> parse_xorg_keyboard(std::string_view text) {
  Parsed<KeyboardSettings> parsed;
  bool in_input_class = false;
  const auto lines = text::split_lines(text);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const auto skip = [&](std::string reason) { parsed.skipped.push_back({index + 1, reason}); };
    if (lines[index].find('\0') != std::string_view::npos) {
      // A skipped line leaves in_input_class as it was, so the options after it still count.
      skip("a NUL byte");
      continue;
    }
    auto tokens = xorg_tokens(lines[index]);
    if (!tokens) {
      skip("an unterminated quote");
      continue;
    }
    if (tokens->empty()) continue;
    const std::string keyword = xorg_name((*tokens)[0].text);
    if (keyword == "section") {
      // Set anew by each Section line: one with another name, or with none, turns option reading
      // off even if no EndSection came before.
      in_input_class = tokens->size() >= 2 && xorg_name((*tokens)[1].text) == "inputclass";
    } else if (keyword == "endsection") {
      in_input_class = false;
    } else if (in_input_class && keyword == "option") {
      if (auto reason = apply_xorg_option(*tokens, parsed.settings)) skip(std::move(*reason));
    }
  }
  return parsed;
}

Reading<KeyboardSettings> read_keyboard_settings(const KeyboardFiles& files) {
  return read_first_that_sets<KeyboardSettings>(
      {{files.debian, parse_debian_keyboard}, {files.xorg, parse_xorg_keyboard}});
}

}  // namespace orlune::launcher
