#pragma once

#include <string>
#include <string_view>

#include "launcher/settings_file.hpp"

// The machine's keyboard as the system's own tools record it, for the
// compositor the greeter runs in.
namespace orlune::launcher {

// XKB's names for the keyboard, each empty when not given; the same text
// as setxkbmap and libxkbcommon take ("us,de", ",nodeadkeys",
// "ctrl:nocaps,compose:ralt").
struct KeyboardSettings {
  std::string model;
  std::string layout;
  std::string variant;
  std::string options;

  bool empty() const;
  bool operator==(const KeyboardSettings&) const = default;
};

// Debian's /etc/default/keyboard (written by keyboard-configuration):
// XKBMODEL, XKBLAYOUT, XKBVARIANT and XKBOPTIONS as shell assignments.
Parsed<KeyboardSettings> parse_debian_keyboard(std::string_view text);

// systemd-localed's /etc/X11/xorg.conf.d/00-keyboard.conf: the
// Option "XkbModel" "..." (XkbLayout, XkbVariant, XkbOptions) lines of an
// InputClass section, named as Xorg compares names (no case, no '_' or
// blanks).
Parsed<KeyboardSettings> parse_xorg_keyboard(std::string_view text);

struct KeyboardFiles {
  std::string debian = "/etc/default/keyboard";
  std::string xorg = "/etc/X11/xorg.conf.d/00-keyboard.conf";
};

// The settings of the Debian file, else of localed's.
Reading<KeyboardSettings> read_keyboard_settings(const KeyboardFiles& files = {});

}  // namespace orlune::launcher
