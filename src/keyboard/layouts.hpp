#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"

// The keyboard layouts of a keymap as the login screen names them: the
// active one's short name ("DE") and full name ("German"), and whether
// they are worth showing. No GTK: the compositor's or the X server's
// keymap reaches this as the names its groups carry.
namespace orlune::keyboard {

// The layouts of a keymap, in group order, by the names the keymap gives
// them ("English (US)", "German (no dead keys)"), and the active one.
struct KeymapLayouts {
  std::vector<std::string> names;
  std::size_t active = 0;

  bool operator==(const KeymapLayouts&) const = default;
};

// XKB's layout codes by the layouts' names: what the rules' list
// (rules/evdev.lst) says of each layout and variant.
class LayoutCatalogue {
 public:
  LayoutCatalogue() = default;
  // {name, code} pairs, e.g. {"German (no dead keys)", "de"}.
  explicit LayoutCatalogue(std::map<std::string, std::string, std::less<>> codes)
      : codes_(std::move(codes)) {}

  // The code of the layout of that name; empty when the list has none.
  std::string_view code_for(std::string_view name) const;
  bool empty() const { return codes_.empty(); }

 private:
  std::map<std::string, std::string, std::less<>> codes_;
};

// The "! layout" and "! variant" sections of a rules list: "  de   German"
// and "  nodeadkeys   de: German (no dead keys)". Other sections and lines
// of another shape are passed over.
LayoutCatalogue parse_layout_list(std::string_view text);

inline constexpr std::string_view kLayoutListPath = "/usr/share/X11/xkb/rules/evdev.lst";

// The rules' list of XKB's data; an empty catalogue when it cannot be read.
LayoutCatalogue load_layout_catalogue(const std::string& path = std::string(kLayoutListPath));

// What the indicator shows of a layout.
struct LayoutLabel {
  // "DE": the layout's code as XKB_DEFAULT_LAYOUT would give it, in capitals.
  std::string short_name;
  // "German": the keymap's own name for it.
  std::string full_name;

  bool operator==(const LayoutLabel&) const = default;
};

// The active layout's label. A name the catalogue does not know (a keymap
// of one's own) is shortened to its first two letters; a group without a
// name is called by its number.
LayoutLabel label_of(const KeymapLayouts& layouts, const LayoutCatalogue& catalogue);

// Whether the indicator shows: in Auto mode, when the keymap has more than
// one layout or its one layout is not US English. Never without a layout.
bool indicator_shown(LayoutIndicator setting, const KeymapLayouts& layouts);

}  // namespace orlune::keyboard
