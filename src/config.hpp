#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "users.hpp"

namespace orlune {

struct AppearanceConfig {
  std::string wallpaper = "/usr/share/backgrounds/orlune/default.png";
  bool show_clock = true;
  bool show_date = true;
  // A CSS file loaded over the built-in stylesheet; empty for none.
  std::string stylesheet;
  // The connector of the monitor that shows the login form ("eDP-1",
  // "HDMI-A-1"); empty for the largest monitor.
  std::string monitor;
  // The password entry offers an icon that shows what was typed.
  bool reveal_password = true;
};

struct SessionConfig {
  std::string default_session = "orlune";  // the TOML key "default"
  // "NAME=value" entries added to the started session's environment, each
  // checked when the file is read.
  std::vector<std::string> environment;
};

struct UsersConfig {
  // Offer "Other user…" for accounts that are not in the list.
  bool allow_other = false;
  // Preselect the last login's user and session at the next start, and
  // each user's last session when that user is chosen.
  bool remember = false;
  // The keys `min_uid`, `max_uid` and `hidden`: which accounts are listed.
  ListedAccounts listed;
};

struct AccessibilityConfig {
  // The looks at start; the accessibility menu changes them for the screen.
  bool large_text = false;
  bool high_contrast = false;
  // A command line for the menu's screen reader switch, split like a shell
  // command line but run without a shell; empty: no switch.
  std::string screen_reader;
};

// When the keyboard layout shows beside the password entry.
enum class LayoutIndicator : std::uint8_t {
  // When there is more than one layout, or the one is not US English.
  Auto,
  Always,
  Never,
};

struct KeyboardConfig {
  LayoutIndicator show_layout = LayoutIndicator::Auto;  // the TOML key "show_layout"
};

struct GreeterConfig {
  AppearanceConfig appearance;
  SessionConfig session;
  UsersConfig users;
  AccessibilityConfig accessibility;
  KeyboardConfig keyboard;
};

inline constexpr std::string_view kConfigPath = "/etc/orlune/greeter.toml";

// Parses the text of a configuration file. Logs nothing.
Result<GreeterConfig> parse_config(std::string_view text);

// Reads the configuration file at `path`; a missing file gives the defaults.
Result<GreeterConfig> load_config_from(const std::string& path);

// Reads /etc/orlune/greeter.toml.
Result<GreeterConfig> load_config();

}  // namespace orlune
