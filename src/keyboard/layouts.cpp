/*
 * Turns the text of XKB's rules list into a map from layout names to codes, then uses that map to
 * label a keymap's active layout. Parsing goes line by line: a heading sets the current section,
 * and that section decides how the lines below it are read. The finished catalogue is passed to
 * label_of together with the keymap's names, so one catalogue can serve many keymaps. A list that
 * cannot be read costs only the codes, since labels then fall back to the start of the layout's
 * name.
 */
#include "keyboard/layouts.hpp"

#include <optional>
#include <utility>

#include "support/file.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace orlune::keyboard {

namespace {

constexpr std::string_view kLogTarget = "orlune_greeter::keyboard";

// The name XKB's symbols give the US layout; the keymap of a machine
// nobody has set up.
constexpr std::string_view kUsEnglish = "English (US)";

// Changes ASCII letters only. The bytes of a multi-byte UTF-8 character are all 0x80 or above, so
// they pass through whole: "de" gives "DE", while "é" stays as it is.
std::string capitals(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// The first `count` characters of UTF-8 text, whole.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; end < text.size() && taken < count; ++taken) {
    // The first byte is taken without a test, so each round advances even on a stray continuation
    // byte; bytes of the form 10xxxxxx then join it. With a count of 1, "Éa" gives the two bytes
    // of "É".
    do {
      ++end;
    } while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
  }
  return text.substr(0, end);
}

enum class Section { Other, Layout, Variant };

Section section_named(std::string_view heading) {
  if (heading == "layout") return Section::Layout;
  if (heading == "variant") return Section::Variant;
  return Section::Other;
}

// "  de              German" gives {"German", "de"}; "  nodeadkeys      de:
// German (no dead keys)" gives {"German (no dead keys)", "de"}.
std::optional<std::pair<std::string, std::string>> entry_of(Section section,
                                                            std::string_view line) {
  const std::string_view trimmed = text::trim_white_space(line);
  const std::size_t space = trimmed.find_first_of(" \t");
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view code = trimmed.substr(0, space);
  std::string_view name = text::trim_white_space(trimmed.substr(space));
  // A variant's first word is its own code, which is dropped for the layout code before the colon,
  // so a variant gets the same short name as its layout.
  if (section == Section::Variant) {
    const std::size_t colon = name.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    code = name.substr(0, colon);
    name = text::trim_white_space(name.substr(colon + 2));
  }
  if (code.empty() || name.empty()) return std::nullopt;
  return std::pair{std::string(name), std::string(code)};
}

}  // namespace

// The view points into the map, so it must not outlive the catalogue.
std::string_view LayoutCatalogue::code_for(std::string_view name) const {
  const auto found = codes_.find(name);
  return found == codes_.end() ? std::string_view() : std::string_view(found->second);
}

LayoutCatalogue parse_layout_list(std::string_view text) {
  std::map<std::string, std::string, std::less<>> codes;
  Section section = Section::Other;
  for (std::string_view line : text::split_lines(text)) {
    // Headings are tested before the section check, or no line could ever lead out of Other.
    if (line.starts_with("!")) {
      section = section_named(text::trim_white_space(line.substr(1)));
      continue;
    }
    if (section == Section::Other) continue;
    // Where two entries share a name, the first wins: the layout itself
    // comes before any variant.
    if (auto entry = entry_of(section, line)) codes.emplace(std::move(*entry));
  }
  return LayoutCatalogue(std::move(codes));
}

LayoutCatalogue load_layout_catalogue(const std::string& path) {
  auto content = read_text_file(path);
  if (!content) {
    log::warn(kLogTarget, "could not read the keyboard layout list",
              {log::quoted("path", path), log::bare("error", content.error().text())});
    return {};
  }
  return parse_layout_list(*content);
}

LayoutLabel label_of(const KeymapLayouts& layouts, const LayoutCatalogue& catalogue) {
  // Also covers a keymap with no layouts, where active is 0 and so is the size.
  if (layouts.active >= layouts.names.size()) return {};
  const std::string& name = layouts.names[layouts.active];
  if (name.empty()) return {std::to_string(layouts.active + 1), ""};
  const std::string_view code = catalogue.code_for(name);
  if (!code.empty()) return {capitals(code), name};
  return {capitals(first_characters(name, 2)), name};
}

bool indicator_shown(LayoutIndicator setting, const KeymapLayouts& layouts) {
  if (layouts.names.empty()) return false;
  switch (setting) {
    case LayoutIndicator::Always:
      return true;
    case LayoutIndicator::Never:
      return false;
    case LayoutIndicator::Auto:
      break;
  }
  // The names are compared exactly, so a lone "English (UK)" is shown. front() relies on the empty
  // check above.
  return layouts.names.size() > 1 || layouts.names.front() != kUsEnglish;
}

}  // namespace orlune::keyboard
