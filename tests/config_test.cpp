#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "config.hpp"
#include "support/log.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

struct ConfigCase {
  const char* name;
  const char* text;
  std::string wallpaper = "/usr/share/backgrounds/orlune/default.png";
  bool show_clock = true;
  bool show_date = true;
  std::string default_session = "orlune";
  std::string stylesheet = "";
  std::vector<std::string> environment = {};
  bool allow_other = false;
  bool remember = false;
  std::uint32_t min_uid = 1000;
  std::optional<std::uint32_t> max_uid = std::nullopt;
  std::vector<std::string> hidden = {};
  std::string monitor = "";
  bool large_text = false;
  bool high_contrast = false;
  std::string screen_reader = "";
  std::chrono::seconds blank_after{300};
  std::vector<std::string> poweroff_command = {};
  std::vector<std::string> reboot_command = {};
  std::vector<std::string> suspend_command = {};
  std::vector<std::string> hibernate_command = {};
};

class ParseConfigValid : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ParseConfigValid, BuildsTheRecord) {
  const ConfigCase& c = GetParam();
  auto config = parse_config(c.text);
  ASSERT_TRUE(config.has_value()) << config.error().message();
  EXPECT_EQ(config->appearance.wallpaper, c.wallpaper);
  EXPECT_EQ(config->appearance.show_clock, c.show_clock);
  EXPECT_EQ(config->appearance.show_date, c.show_date);
  EXPECT_EQ(config->session.default_session, c.default_session);
  EXPECT_EQ(config->appearance.stylesheet, c.stylesheet);
  EXPECT_EQ(config->session.environment, c.environment);
  EXPECT_EQ(config->users.allow_other, c.allow_other);
  EXPECT_EQ(config->users.remember, c.remember);
  EXPECT_EQ(config->users.listed.min_uid, c.min_uid);
  EXPECT_EQ(config->users.listed.max_uid, c.max_uid);
  EXPECT_EQ(config->users.listed.hidden, c.hidden);
  EXPECT_EQ(config->appearance.monitor, c.monitor);
  EXPECT_EQ(config->accessibility.large_text, c.large_text);
  EXPECT_EQ(config->accessibility.high_contrast, c.high_contrast);
  EXPECT_EQ(config->accessibility.screen_reader, c.screen_reader);
  EXPECT_EQ(config->appearance.blank_after, c.blank_after);
  EXPECT_EQ(config->power.poweroff_command, c.poweroff_command);
  EXPECT_EQ(config->power.reboot_command, c.reboot_command);
  EXPECT_EQ(config->power.suspend_command, c.suspend_command);
  EXPECT_EQ(config->power.hibernate_command, c.hibernate_command);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseConfigValid,
    ::testing::Values(
        ConfigCase{"empty", ""},
        ConfigCase{"every_key_at_its_default",
                   "[appearance]\nwallpaper = \"/usr/share/backgrounds/orlune/default.png\"\n"
                   "show_clock = true\nshow_date = true\n\n[session]\ndefault = \"orlune\"\n"},
        ConfigCase{.name = "only_show_clock",
                   .text = "[appearance]\nshow_clock = false\n",
                   .show_clock = false},
        ConfigCase{"every_key_set",
                   "[appearance]\nwallpaper = \"/srv/w.jpg\"\nshow_clock = false\n"
                   "show_date = false\n[session]\ndefault = \"sway\"\n",
                   "/srv/w.jpg", false, false, "sway"},
        ConfigCase{"inline_tables",
                   "appearance = { wallpaper = \"/a.png\", show_date = false }\n"
                   "session = { default = \"river\" }\n",
                   "/a.png", true, false, "river"},
        ConfigCase{.name = "dotted_keys",
                   .text = "appearance.show_clock = false\nsession.default = \"labwc\"\n",
                   .show_clock = false,
                   .default_session = "labwc"},
        ConfigCase{"letter_case_differs_is_ignored",
                   "[Appearance]\nshow_clock = false\n[session]\nDefault = \"x\"\n"},
        ConfigCase{"unknown_keys_and_tables_are_ignored",
                   "colour = 3\n[appearance]\nblur = [1, 2]\n[extra]\nshow_clock = \"no\"\n"
                   "[session]\nother = { a = 1 }\n"},
        ConfigCase{"empty_strings_are_accepted",
                   "[appearance]\nwallpaper = \"\"\n[session]\ndefault = \"\"\n", "", true, true,
                   ""},
        ConfigCase{"literal_and_multiline_strings",
                   "[appearance]\nwallpaper = '/with \\ backslash'\n[session]\n"
                   "default = \"\"\"\nsway\"\"\"\n",
                   "/with \\ backslash", true, true, "sway"},
        ConfigCase{.name = "stylesheet",
                   .text = "[appearance]\nstylesheet = \"/etc/orlune/style.css\"\n",
                   .stylesheet = "/etc/orlune/style.css"},
        ConfigCase{.name = "stylesheet_empty_means_none", .text = "appearance.stylesheet = \"\"\n"},
        ConfigCase{.name = "users_table",
                   .text = "[users]\nallow_other = true\nremember = true\n",
                   .allow_other = true,
                   .remember = true},
        ConfigCase{.name = "users_inline_with_one_key",
                   .text = "users = { remember = true }\n",
                   .remember = true},
        ConfigCase{.name = "environment_entries_in_order",
                   .text = "[session]\nenvironment = [\"MOZ_ENABLE_WAYLAND=1\", "
                           "\"_x9=a=b c\", \"EMPTY=\", \"QT_QPA_PLATFORM=wayland;xcb\"]\n",
                   .environment = {"MOZ_ENABLE_WAYLAND=1", "_x9=a=b c",
                                   "EMPTY=", "QT_QPA_PLATFORM=wayland;xcb"}},
        ConfigCase{.name = "empty_environment", .text = "session.environment = []\n"},
        ConfigCase{"unknown_keys_in_users_are_ignored",
                   "[users]\nAllow_Other = \"x\"\nhide = [1]\n"},
        ConfigCase{.name = "listed_accounts",
                   .text = "[users]\nhidden = [\"guest\", \"ansible\"]\nmin_uid = 500\n"
                           "max_uid = 60000\n",
                   .min_uid = 500,
                   .max_uid = 60000,
                   .hidden = {"guest", "ansible"}},
        ConfigCase{.name = "uid_range_of_one_and_the_extremes",
                   .text = "users = { min_uid = 0, max_uid = 0 }\n",
                   .min_uid = 0,
                   .max_uid = 0},
        ConfigCase{.name = "highest_user_id",
                   .text = "users.min_uid = 4294967295\nusers.max_uid = 4294967295\n",
                   .min_uid = 4294967295u,
                   .max_uid = 4294967295u},
        ConfigCase{.name = "max_uid_alone_above_the_default_min",
                   .text = "[users]\nmax_uid = 1000\nhidden = []\n",
                   .max_uid = 1000},
        ConfigCase{.name = "monitor",
                   .text = "[appearance]\nmonitor = \"HDMI-A-1\"\n",
                   .monitor = "HDMI-A-1"},
        ConfigCase{.name = "monitor_empty_means_the_largest",
                   .text = "appearance = { monitor = \"\" }\n"},
        ConfigCase{.name = "monitor_letter_case_kept",
                   .text = "appearance.monitor = \"eDP-1\"\n",
                   .monitor = "eDP-1"},
        ConfigCase{"accessibility_at_its_defaults",
                   "[accessibility]\nlarge_text = false\nhigh_contrast = false\n"
                   "screen_reader = \"\"\n"},
        ConfigCase{.name = "accessibility_every_key_set",
                   .text = "[accessibility]\nlarge_text = true\nhigh_contrast = true\n"
                           "screen_reader = \"orca --replace\"\n",
                   .large_text = true,
                   .high_contrast = true,
                   .screen_reader = "orca --replace"},
        // The command is split when the switch starts it, so a line that
        // does not split still loads: a bad screen reader must not keep
        // anybody from logging in.
        ConfigCase{.name = "screen_reader_kept_as_written",
                   .text = "accessibility = { screen_reader = \"orca 'unterminated\" }\n",
                   .screen_reader = "orca 'unterminated"},
        ConfigCase{.name = "accessibility_dotted_key",
                   .text = "accessibility.high_contrast = true\n",
                   .high_contrast = true},
        ConfigCase{"unknown_keys_in_accessibility_are_ignored",
                   "[accessibility]\nLarge_Text = 1\nzoom = 2.0\n"},
        ConfigCase{.name = "blank_after",
                   .text = "[appearance]\nblank_after = 45\n",
                   .blank_after = std::chrono::seconds(45)},
        ConfigCase{.name = "blank_after_zero_never_blanks",
                   .text = "appearance.blank_after = 0\n",
                   .blank_after = std::chrono::seconds(0)},
        ConfigCase{.name = "blank_after_a_day",
                   .text = "appearance.blank_after = 86400\n",
                   .blank_after = std::chrono::seconds(86400)},
        // Each word as written: a space inside one stays in it, and nothing
        // is split or expanded.
        ConfigCase{.name = "power_commands",
                   .text = "[power]\npoweroff_command = [\"/usr/bin/sudo\", \"/sbin/poweroff\"]\n"
                           "reboot_command = [\"/usr/bin/doas\", \"/sbin/reboot\"]\n"
                           "suspend_command = [\"/usr/bin/zzz\"]\n"
                           "hibernate_command = [\"/usr/local/bin/sleep now\", \"a b\", "
                           "\"$HOME\", \"*\"]\n",
                   .poweroff_command = {"/usr/bin/sudo", "/sbin/poweroff"},
                   .reboot_command = {"/usr/bin/doas", "/sbin/reboot"},
                   .suspend_command = {"/usr/bin/zzz"},
                   .hibernate_command = {"/usr/local/bin/sleep now", "a b", "$HOME", "*"}},
        ConfigCase{.name = "power_one_command_the_rest_from_logind",
                   .text = "power.suspend_command = [\"loginctl\", \"suspend\"]\n",
                   .suspend_command = {"loginctl", "suspend"}},
        ConfigCase{"unknown_keys_in_power_are_ignored",
                   "[power]\nPoweroff_Command = 1\nlock_command = [\"x\"]\n"}),
    [](const auto& instance) { return std::string(instance.param.name); });

struct ConfigErrorCase {
  const char* name;
  const char* text;
  std::string expected;
};

class ParseConfigInvalid : public ::testing::TestWithParam<ConfigErrorCase> {};

TEST_P(ParseConfigInvalid, NamesThePositionAndTheReason) {
  const ConfigErrorCase& c = GetParam();
  auto config = parse_config(c.text);
  ASSERT_FALSE(config.has_value());
  EXPECT_TRUE(config.error().causes().empty());
  EXPECT_EQ(config.error().message(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseConfigInvalid,
    ::testing::Values(
        ConfigErrorCase{"show_clock_string", "[appearance]\nshow_clock = \"yes\"\n",
                        "TOML parse error at line 2, column 14\n"
                        "  |\n"
                        "2 | show_clock = \"yes\"\n"
                        "  |              ^^^^^\n"
                        "invalid type: string \"yes\", expected a boolean"},
        ConfigErrorCase{"show_date_integer", "[appearance]\nshow_date = 1\n",
                        "TOML parse error at line 2, column 13\n"
                        "  |\n"
                        "2 | show_date = 1\n"
                        "  |             ^\n"
                        "invalid type: integer `1`, expected a boolean"},
        ConfigErrorCase{"appearance_integer", "appearance = 1\n",
                        "TOML parse error at line 1, column 14\n"
                        "  |\n"
                        "1 | appearance = 1\n"
                        "  |              ^\n"
                        "invalid type: integer `1`, expected struct AppearanceConfig"},
        ConfigErrorCase{"session_string", "session = \"sway\"\n",
                        "TOML parse error at line 1, column 11\n"
                        "  |\n"
                        "1 | session = \"sway\"\n"
                        "  |           ^^^^^^\n"
                        "invalid type: string \"sway\", expected struct SessionConfig"},
        ConfigErrorCase{"wallpaper_boolean", "[appearance]\nwallpaper = true\n",
                        "TOML parse error at line 2, column 13\n"
                        "  |\n"
                        "2 | wallpaper = true\n"
                        "  |             ^^^^\n"
                        "invalid type: boolean `true`, expected path string"},
        ConfigErrorCase{"default_array", "[session]\ndefault = [\"a\"]\n",
                        "TOML parse error at line 2, column 11\n"
                        "  |\n"
                        "2 | default = [\"a\"]\n"
                        "  |           ^^^^^\n"
                        "invalid type: sequence, expected a string"},
        ConfigErrorCase{"stylesheet_boolean", "[appearance]\nstylesheet = false\n",
                        "TOML parse error at line 2, column 14\n"
                        "  |\n"
                        "2 | stylesheet = false\n"
                        "  |              ^^^^^\n"
                        "invalid type: boolean `false`, expected path string"},
        ConfigErrorCase{"stylesheet_integer", "[appearance]\nstylesheet = 7\n",
                        "TOML parse error at line 2, column 14\n"
                        "  |\n"
                        "2 | stylesheet = 7\n"
                        "  |              ^\n"
                        "invalid type: integer `7`, expected path string"},
        ConfigErrorCase{"stylesheet_array", "[appearance]\nstylesheet = [\"a.css\"]\n",
                        "TOML parse error at line 2, column 14\n"
                        "  |\n"
                        "2 | stylesheet = [\"a.css\"]\n"
                        "  |              ^^^^^^^^^\n"
                        "invalid type: sequence, expected path string"},
        ConfigErrorCase{"monitor_integer", "[appearance]\nmonitor = 2\n",
                        "TOML parse error at line 2, column 11\n"
                        "  |\n"
                        "2 | monitor = 2\n"
                        "  |           ^\n"
                        "invalid type: integer `2`, expected a string"},
        ConfigErrorCase{"monitor_array", "appearance.monitor = [\"DP-1\", \"eDP-1\"]\n",
                        "TOML parse error at line 1, column 22\n"
                        "  |\n"
                        "1 | appearance.monitor = [\"DP-1\", \"eDP-1\"]\n"
                        "  |                      ^^^^^^^^^^^^^^^^^\n"
                        "invalid type: sequence, expected a string"},
        ConfigErrorCase{"users_string", "users = \"all\"\n",
                        "TOML parse error at line 1, column 9\n"
                        "  |\n"
                        "1 | users = \"all\"\n"
                        "  |         ^^^^^\n"
                        "invalid type: string \"all\", expected struct UsersConfig"},
        ConfigErrorCase{"allow_other_string", "[users]\nallow_other = \"yes\"\n",
                        "TOML parse error at line 2, column 15\n"
                        "  |\n"
                        "2 | allow_other = \"yes\"\n"
                        "  |               ^^^^^\n"
                        "invalid type: string \"yes\", expected a boolean"},
        ConfigErrorCase{"remember_integer", "[users]\nremember = 1\n",
                        "TOML parse error at line 2, column 12\n"
                        "  |\n"
                        "2 | remember = 1\n"
                        "  |            ^\n"
                        "invalid type: integer `1`, expected a boolean"},
        ConfigErrorCase{"accessibility_boolean", "accessibility = true\n",
                        "TOML parse error at line 1, column 17\n"
                        "  |\n"
                        "1 | accessibility = true\n"
                        "  |                 ^^^^\n"
                        "invalid type: boolean `true`, expected struct AccessibilityConfig"},
        ConfigErrorCase{"large_text_string", "[accessibility]\nlarge_text = \"yes\"\n",
                        "TOML parse error at line 2, column 14\n"
                        "  |\n"
                        "2 | large_text = \"yes\"\n"
                        "  |              ^^^^^\n"
                        "invalid type: string \"yes\", expected a boolean"},
        ConfigErrorCase{"high_contrast_integer", "[accessibility]\nhigh_contrast = 1\n",
                        "TOML parse error at line 2, column 17\n"
                        "  |\n"
                        "2 | high_contrast = 1\n"
                        "  |                 ^\n"
                        "invalid type: integer `1`, expected a boolean"},
        ConfigErrorCase{"screen_reader_array", "[accessibility]\nscreen_reader = [\"orca\"]\n",
                        "TOML parse error at line 2, column 17\n"
                        "  |\n"
                        "2 | screen_reader = [\"orca\"]\n"
                        "  |                 ^^^^^^^^\n"
                        "invalid type: sequence, expected a string"},
        ConfigErrorCase{"environment_string", "[session]\nenvironment = \"A=1\"\n",
                        "TOML parse error at line 2, column 15\n"
                        "  |\n"
                        "2 | environment = \"A=1\"\n"
                        "  |               ^^^^^\n"
                        "invalid type: string \"A=1\", expected a sequence of strings"},
        ConfigErrorCase{"environment_entry_integer", "[session]\nenvironment = [\"A=1\", 2]\n",
                        "TOML parse error at line 2, column 23\n"
                        "  |\n"
                        "2 | environment = [\"A=1\", 2]\n"
                        "  |                       ^\n"
                        "invalid type: integer `2`, expected a string"},
        ConfigErrorCase{"environment_name_starts_with_a_digit",
                        "[session]\nenvironment = [\"1A=x\"]\n",
                        "TOML parse error at line 2, column 16\n"
                        "  |\n"
                        "2 | environment = [\"1A=x\"]\n"
                        "  |                ^^^^^^\n"
                        "invalid value: string \"1A=x\", expected NAME=value with a NAME of "
                        "letters, digits and _ that does not start with a digit"},
        ConfigErrorCase{"hidden_string", "[users]\nhidden = \"guest\"\n",
                        "TOML parse error at line 2, column 10\n"
                        "  |\n"
                        "2 | hidden = \"guest\"\n"
                        "  |          ^^^^^^^\n"
                        "invalid type: string \"guest\", expected a sequence of strings"},
        ConfigErrorCase{"hidden_entry_integer", "[users]\nhidden = [\"guest\", 1001]\n",
                        "TOML parse error at line 2, column 20\n"
                        "  |\n"
                        "2 | hidden = [\"guest\", 1001]\n"
                        "  |                    ^^^^\n"
                        "invalid type: integer `1001`, expected a string"},
        ConfigErrorCase{"min_uid_string", "[users]\nmin_uid = \"1000\"\n",
                        "TOML parse error at line 2, column 11\n"
                        "  |\n"
                        "2 | min_uid = \"1000\"\n"
                        "  |           ^^^^^^\n"
                        "invalid type: string \"1000\", expected a user id from 0 to 4294967295"},
        ConfigErrorCase{"min_uid_float", "[users]\nmin_uid = 1000.0\n",
                        "TOML parse error at line 2, column 11\n"
                        "  |\n"
                        "2 | min_uid = 1000.0\n"
                        "  |           ^^^^^^\n"
                        "invalid type: floating point `1000`, expected a user id from 0 to "
                        "4294967295"},
        ConfigErrorCase{"min_uid_negative", "[users]\nmin_uid = -1\n",
                        "TOML parse error at line 2, column 11\n"
                        "  |\n"
                        "2 | min_uid = -1\n"
                        "  |           ^^\n"
                        "invalid value: integer `-1`, expected a user id from 0 to 4294967295"},
        ConfigErrorCase{"max_uid_beyond_32_bits", "[users]\nmax_uid = 4294967296\n",
                        "TOML parse error at line 2, column 11\n"
                        "  |\n"
                        "2 | max_uid = 4294967296\n"
                        "  |           ^^^^^^^^^^\n"
                        "invalid value: integer `4294967296`, expected a user id from 0 to "
                        "4294967295"},
        ConfigErrorCase{"max_uid_boolean", "[users]\nmax_uid = true\n",
                        "TOML parse error at line 2, column 11\n"
                        "  |\n"
                        "2 | max_uid = true\n"
                        "  |           ^^^^\n"
                        "invalid type: boolean `true`, expected a user id from 0 to 4294967295"},
        ConfigErrorCase{"max_uid_below_the_default_min_uid", "[users]\nmax_uid = 999\n",
                        "TOML parse error at line 2, column 11\n"
                        "  |\n"
                        "2 | max_uid = 999\n"
                        "  |           ^^^\n"
                        "invalid value: integer `999`, expected a user id no smaller than "
                        "min_uid (1000)"},
        ConfigErrorCase{"max_uid_below_min_uid", "[users]\nmax_uid = 1999\nmin_uid = 2000\n",
                        "TOML parse error at line 2, column 11\n"
                        "  |\n"
                        "2 | max_uid = 1999\n"
                        "  |           ^^^^\n"
                        "invalid value: integer `1999`, expected a user id no smaller than "
                        "min_uid (2000)"},
        ConfigErrorCase{"blank_after_negative", "[appearance]\nblank_after = -1\n",
                        "TOML parse error at line 2, column 15\n"
                        "  |\n"
                        "2 | blank_after = -1\n"
                        "  |               ^^\n"
                        "invalid value: integer `-1`, expected a number of seconds from 0 to "
                        "86400"},
        ConfigErrorCase{"blank_after_beyond_a_day", "[appearance]\nblank_after = 86401\n",
                        "TOML parse error at line 2, column 15\n"
                        "  |\n"
                        "2 | blank_after = 86401\n"
                        "  |               ^^^^^\n"
                        "invalid value: integer `86401`, expected a number of seconds from 0 to "
                        "86400"},
        ConfigErrorCase{"blank_after_string", "[appearance]\nblank_after = \"5m\"\n",
                        "TOML parse error at line 2, column 15\n"
                        "  |\n"
                        "2 | blank_after = \"5m\"\n"
                        "  |               ^^^^\n"
                        "invalid type: string \"5m\", expected a number of seconds from 0 to "
                        "86400"},
        ConfigErrorCase{"power_table_string", "power = \"logind\"\n",
                        "TOML parse error at line 1, column 9\n"
                        "  |\n"
                        "1 | power = \"logind\"\n"
                        "  |         ^^^^^^^^\n"
                        "invalid type: string \"logind\", expected struct PowerConfig"},
        // A command line as one string would have to be split like a shell
        // would; the list says exactly what runs.
        ConfigErrorCase{"power_command_as_one_string",
                        "[power]\npoweroff_command = \"sudo poweroff\"\n",
                        "TOML parse error at line 2, column 20\n"
                        "  |\n"
                        "2 | poweroff_command = \"sudo poweroff\"\n"
                        "  |                    ^^^^^^^^^^^^^^^\n"
                        "invalid type: string \"sudo poweroff\", expected a sequence of strings"},
        ConfigErrorCase{"power_command_empty", "[power]\nreboot_command = []\n",
                        "TOML parse error at line 2, column 18\n"
                        "  |\n"
                        "2 | reboot_command = []\n"
                        "  |                  ^^\n"
                        "invalid value: sequence, expected a program and its arguments"},
        ConfigErrorCase{"power_command_word_integer",
                        "[power]\nsuspend_command = [\"/usr/bin/zzz\", 3]\n",
                        "TOML parse error at line 2, column 36\n"
                        "  |\n"
                        "2 | suspend_command = [\"/usr/bin/zzz\", 3]\n"
                        "  |                                    ^\n"
                        "invalid type: integer `3`, expected a string"}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Every malformed environment entry is refused with the same reason,
// pointing at the entry.
TEST(ParseConfigEnvironment, RefusesEntriesThatAreNotNameEqualsValue) {
  const char* const entries[] = {
      "NOEQUALS",          "=value",   "9LIVES=1",      "WITH SPACE=1", "DASH-ED=1", "DOT.TED=1",
      "\\u00e9T\\u00e9=1", "TAB\\t=1", "NUL=a\\u0000b", " LEADING=1",   "",
  };
  for (const char* entry : entries) {
    const std::string text =
        std::string("[session]\nenvironment = [\"OK=1\", \"") + entry + "\"]\n";
    auto config = parse_config(text);
    ASSERT_FALSE(config.has_value()) << entry;
    const std::string& message = config.error().message();
    EXPECT_TRUE(message.starts_with("TOML parse error at line 2, column 24\n")) << message;
    EXPECT_TRUE(
        message.ends_with(", expected NAME=value with a NAME of letters, digits and _ "
                          "that does not start with a digit"))
        << message;
  }
}

TEST(ParseConfigSyntax, ReportsLineAndColumnWithTheLine) {
  auto config = parse_config("[appearance]\nshow_clock = tru\n");
  ASSERT_FALSE(config.has_value());
  const std::string& text = config.error().message();
  EXPECT_TRUE(text.starts_with("TOML parse error at line 2, column ")) << text;
  EXPECT_NE(text.find("\n2 | show_clock = tru\n"), std::string::npos) << text;
}

TEST(ParseConfigSyntax, DuplicateKeysAreErrors) {
  auto config = parse_config("[appearance]\nshow_clock = true\nshow_clock = false\n");
  ASSERT_FALSE(config.has_value());
  EXPECT_TRUE(config.error().message().starts_with("TOML parse error at line 3, column "));
}

class LoadConfigFrom : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { log::install(log::Filter::default_filter(), false); }

  // Runs the load with the log captured; returns the log text.
  std::string load(const std::string& path, Result<GreeterConfig>& result) {
    ::testing::internal::CaptureStdout();
    result = load_config_from(path);
    return ::testing::internal::GetCapturedStdout();
  }

  testing::TempDir directory;
};

TEST_F(LoadConfigFrom, MissingFileGivesDefaultsAndOneInfoLine) {
  const std::string path = (directory.path() / "absent.toml").string();
  Result<GreeterConfig> result = std::unexpected(Error(""));
  const std::string log = load(path, result);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->session.default_session, "orlune");
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{"TS  INFO configuration not found, using defaults path=\"" +
                                     path + "\""});
}

TEST_F(LoadConfigFrom, ReadableFileIsLoaded) {
  const std::string path = directory.write("greeter.toml", "[session]\ndefault = \"sway\"\n");
  Result<GreeterConfig> result = std::unexpected(Error(""));
  const std::string log = load(path, result);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->session.default_session, "sway");
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{"TS  INFO configuration loaded path=\"" + path + "\""});
}

TEST_F(LoadConfigFrom, UnreadableFilesWarnAndFail) {
  struct Case {
    std::string path;
    std::string error;
  };
  const std::string directory_path = (directory.path() / "a-directory").string();
  std::filesystem::create_directory(directory_path);
  const std::string invalid_utf8 = directory.write("latin1.toml", "# caf\xe9\n");
  const Case cases[] = {
      {directory_path, "Is a directory (os error 21)"},
      {invalid_utf8, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    Result<GreeterConfig> result = GreeterConfig{};
    const std::string log = load(c.path, result);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_EQ(testing::normalised_log_lines(log),
              std::vector<std::string>{"TS  WARN could not read configuration path=\"" + c.path +
                                       "\" error=" + c.error});
  }
}

TEST_F(LoadConfigFrom, SyntaxErrorIsNotLogged) {
  const std::string path = directory.write("greeter.toml", "[appearance\n");
  Result<GreeterConfig> result = GreeterConfig{};
  const std::string log = load(path, result);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(log, "");
}

}  // namespace
}  // namespace orlune
