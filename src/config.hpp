#pragma once

#include <chrono>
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
  // How long the screen stays lit without a key, a pointer motion or a word
  // from greetd while no login is under way; zero: it never goes black.
  std::chrono::seconds blank_after{300};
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

// Commands for the power menu on machines without logind, or where the
// administrator wants another way. Each is a program and its arguments,
// started as they are, without a shell; empty: logind's call.
struct PowerConfig {
  std::vector<std::string> poweroff_command = {};
  std::vector<std::string> reboot_command = {};
  std::vector<std::string> suspend_command = {};
  std::vector<std::string> hibernate_command = {};
};

struct GreeterConfig {
  AppearanceConfig appearance;
  SessionConfig session;
  UsersConfig users;
  AccessibilityConfig accessibility;
  PowerConfig power;
};

inline constexpr std::string_view kConfigPath = "/etc/orlune/greeter.toml";

// Parses the text of a configuration file. Logs nothing.
Result<GreeterConfig> parse_config(std::string_view text);

// Reads the configuration file at `path`; a missing file gives the defaults.
Result<GreeterConfig> load_config_from(const std::string& path);

// Reads /etc/orlune/greeter.toml.
Result<GreeterConfig> load_config();

}  // namespace orlune
