#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace orlune {

struct AppearanceConfig {
  std::string wallpaper = "/usr/share/backgrounds/orlune/default.png";
  bool show_clock = true;
  bool show_date = true;
  // A CSS file loaded over the built-in stylesheet; empty for none.
  std::string stylesheet;
};

struct SessionConfig {
  std::string default_session = "orlune";  // the TOML key "default"
};

struct GreeterConfig {
  AppearanceConfig appearance;
  SessionConfig session;
};

inline constexpr std::string_view kConfigPath = "/etc/orlune/greeter.toml";

// Parses the text of a configuration file. Logs nothing.
Result<GreeterConfig> parse_config(std::string_view text);

// Reads the configuration file at `path`; a missing file gives the defaults.
Result<GreeterConfig> load_config_from(const std::string& path);

// Reads /etc/orlune/greeter.toml.
Result<GreeterConfig> load_config();

}  // namespace orlune
