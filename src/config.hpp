#pragma once

#include <chrono>
#include <cstddef>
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
  // A notice shown above the login form ("Authorised use only"); empty for
  // none.
  std::string banner;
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
  // gdk-pixbuf's names of the formats users' pictures may be in; a picture
  // in any other shows the built-in avatar. Each loader is code that a
  // user's file reaches, so only those that avatars come in.
  std::vector<std::string> picture_formats = {"png", "jpeg"};
  // The user list; without it a "Username" entry takes the login name.
  bool show_list = true;
  // With `remember`, how many accounts that logged in here but are not in
  // /etc/passwd (a directory's) are listed after the local ones.
  std::size_t recent_limit = 50;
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
  KeyboardConfig keyboard;
  PowerConfig power;
};

inline constexpr std::string_view kConfigPath = "/etc/orlune/greeter.toml";

// A fault of the configuration file. The greeter runs anyway: a file that
// cannot be read or parsed gives way to the built-in settings, and a key of
// the wrong type or out of range to its built-in value.
struct ConfigFault {
  // The dotted key that takes its built-in value ("appearance.show_clock");
  // empty when the whole file gives way.
  std::string key;
  // Where, counted from 1; 0 when the file could not be read at all.
  std::size_t line = 0;
  std::size_t column = 0;
  // What was found and what was expected, on one line:
  // "invalid type: string \"yes\", expected a boolean".
  std::string reason;
  // What the error report shows under "Caused by:": "TOML parse error at
  // line L, column C", the line of the file with a marker under the place,
  // then the reason; or "reading PATH" and the system's reason.
  Error cause;
};

// A key the greeter does not know (a typing error, or a key of a later
// version), ignored.
struct UnknownKey {
  // The dotted path, as in "appearance.show_clok".
  std::string key;
  std::size_t line = 0;
  std::size_t column = 0;
};

// A configuration as read: the settings to use, and what the file got wrong.
struct LoadedConfig {
  GreeterConfig config;
  std::vector<ConfigFault> faults;
  std::vector<UnknownKey> unknown_keys;
};

// Reads the text (bytes) of a configuration file. Never fails: the faults
// are listed, and every key that is sound counts. Logs nothing.
LoadedConfig parse_config(std::string_view text);

// Reads the configuration file at `path`. A missing file gives the built-in
// settings (INFO); one that cannot be read or parsed gives them too, with
// one ERROR; a key at fault gives one ERROR naming it, and an unknown key
// one WARN.
LoadedConfig load_config_from(const std::string& path);

// Reads /etc/orlune/greeter.toml.
LoadedConfig load_config();

}  // namespace orlune
