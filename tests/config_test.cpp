/*
 * Turns TOML text and files into settings through parse_config and load_config_from, and checks
 * the settings, the faults and the unknown keys that come back. Most of the work is in tables of
 * rows: a row gives a text and the outcome expected of it, and a parameterised test runs once for
 * each row. Expected settings are written as a ConfigCase, whose defaults repeat the built-in
 * settings, so a row spells out just what its text changes, and expect_settings compares the full
 * record. The tests that load from a path also capture standard output, because the log lines
 * written during a load are compared too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <tuple>

#include "config.hpp"
#include "support/log.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

// Serves as a row of the valid table and, in the fault tables, as the record of expected settings.
// The order of the fields matters twice. Positional rows such as "every_key_set" fill name, text,
// wallpaper, show_clock, show_date and default_session in that order, so a field put among these
// would shift their values. Designated initialisers must follow the order of declaration as well.
// A new setting needs a default here and a comparison in expect_settings, or a change in it goes
// unnoticed.
struct ConfigCase {
  // Becomes the last part of the test's name through the generator given to
  // INSTANTIATE_TEST_SUITE_P. GoogleTest therefore needs it to be unique within the table and made
  // of letters, digits and underscores.
  const char* name = "";
  // A C string ends at its first zero byte, so a text that needs such a character has to write it
  // as a TOML escape.
  const char* text = "";
  std::string wallpaper = "/usr/share/backgrounds/orlune/default.png";
  bool show_clock = true;
  bool show_date = true;
  // The key in the file is `default` in the `[session]` table. That word is reserved in C++, so
  // the field cannot share the key's name.
  std::string default_session = "orlune";
  std::string stylesheet = "";
  // Entries stay whole and in the file's order. What follows the first `=` may hold more of them,
  // as well as spaces and semicolons: `_x9=a=b c` is the name `_x9` with the value `a=b c`.
  std::vector<std::string> environment = {};
  bool allow_other = false;
  bool remember = false;
  // Also the bound that a lone max_uid is held against. With no min_uid in the file, `max_uid =
  // 1000` is accepted and `max_uid = 999` is a fault.
  std::uint32_t min_uid = 1000;
  // No value means no upper bound, which differs from 0: a file with both bounds at 0 lists the
  // range of that one user id. The field is also left without a value when the file's max_uid is
  // at fault.
  std::optional<std::uint32_t> max_uid = std::nullopt;
  // Empty both when the file leaves the key out and when it writes `hidden = []`, so these two
  // cannot be told apart here.
  std::vector<std::string> hidden = {};
  std::string monitor = "";
  bool large_text = false;
  bool high_contrast = false;
  std::string screen_reader = "";
  // The keys the greeter does not know, as dotted paths, in the file's order.
  std::vector<std::string> unknown_keys = {};
  // A list in the file replaces these two names rather than adding to them. To keep png and jpeg
  // beside webp, a file has to write all three, and `[]` leaves no format at all.
  std::vector<std::string> picture_formats = {"png", "jpeg"};
  bool reveal_password = true;
  // The file's words are matched by letter case: "always" gives LayoutIndicator::Always, but
  // "Always" is a fault and leaves Auto in use.
  LayoutIndicator show_layout = LayoutIndicator::Auto;
  // TOML drops a newline that directly follows the opening three quotes and keeps those further
  // on. A banner opened on one line and written on the next two therefore holds a single newline,
  // between its lines.
  std::string banner = "";
  bool show_list = true;
  // The file may set 0 to 1000, both ends included. The values just outside, -1 and 1001, are rows
  // of the invalid table.
  std::size_t recent_limit = 50;
  // The file gives a plain number of seconds from 0 to 86400, both ends included, so a day is
  // accepted and 86401 is a fault. A text such as "5m" is refused as the wrong type, with no
  // attempt to read the unit.
  std::chrono::seconds blank_after{300};
  // For the four commands an empty list means that the file set none. A file cannot ask for this
  // explicitly, since `[]` is refused for lack of a program to run. The first word is the program
  // and the others are its arguments, one string for each.
  std::vector<std::string> poweroff_command = {};
  std::vector<std::string> reboot_command = {};
  std::vector<std::string> suspend_command = {};
  std::vector<std::string> hibernate_command = {};
};

// The settings in use are those of `expected`.
void expect_settings(const GreeterConfig& config, const ConfigCase& expected) {
  // These are EXPECT checks, so one wrong setting does not hide the next, and a single run shows
  // how far the record is off. A failure is reported at the line in this function. Callers that
  // loop over cases have to name the case themselves, while a parameterised test is named by its
  // row.
  EXPECT_EQ(config.appearance.wallpaper, expected.wallpaper);
  EXPECT_EQ(config.appearance.show_clock, expected.show_clock);
  EXPECT_EQ(config.appearance.show_date, expected.show_date);
  EXPECT_EQ(config.session.default_session, expected.default_session);
  EXPECT_EQ(config.appearance.stylesheet, expected.stylesheet);
  EXPECT_EQ(config.session.environment, expected.environment);
  EXPECT_EQ(config.users.allow_other, expected.allow_other);
  EXPECT_EQ(config.users.remember, expected.remember);
  // The two bounds and the hidden names sit together in `listed`, one level below the other
  // settings of the users table, although the file writes them directly under `[users]`.
  EXPECT_EQ(config.users.listed.min_uid, expected.min_uid);
  EXPECT_EQ(config.users.listed.max_uid, expected.max_uid);
  EXPECT_EQ(config.users.listed.hidden, expected.hidden);
  EXPECT_EQ(config.appearance.monitor, expected.monitor);
  EXPECT_EQ(config.accessibility.large_text, expected.large_text);
  EXPECT_EQ(config.accessibility.high_contrast, expected.high_contrast);
  EXPECT_EQ(config.accessibility.screen_reader, expected.screen_reader);
  EXPECT_EQ(config.users.picture_formats, expected.picture_formats);
  EXPECT_EQ(config.appearance.reveal_password, expected.reveal_password);
  EXPECT_EQ(config.keyboard.show_layout, expected.show_layout);
  EXPECT_EQ(config.appearance.banner, expected.banner);
  EXPECT_EQ(config.users.show_list, expected.show_list);
  EXPECT_EQ(config.users.recent_limit, expected.recent_limit);
  // Both sides are durations, so the comparison is one of time and not of bare numbers: 300
  // seconds would equal 5 minutes.
  EXPECT_EQ(config.appearance.blank_after, expected.blank_after);
  EXPECT_EQ(config.power.poweroff_command, expected.poweroff_command);
  EXPECT_EQ(config.power.reboot_command, expected.reboot_command);
  EXPECT_EQ(config.power.suspend_command, expected.suspend_command);
  EXPECT_EQ(config.power.hibernate_command, expected.hibernate_command);
}

// Reduces the unknown keys to their dotted paths so that they compare with a plain list of
// strings. Nothing is sorted or merged, which makes the order and any repeats part of the
// comparison. The position of a key is dropped here; the log rows of the LoadConfigFrom tests
// check it.
std::vector<std::string> keys_of(const std::vector<UnknownKey>& unknown_keys) {
  std::vector<std::string> keys;
  for (const UnknownKey& unknown : unknown_keys) keys.push_back(unknown.key);
  return keys;
}

// Holds no state. It ties the row type to the test body and to the table below, which must both
// name this class.
class ParseConfigValid : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ParseConfigValid, BuildsTheRecord) {
  const ConfigCase& c = GetParam();
  const LoadedConfig loaded = parse_config(c.text);
  // The message after the macro is evaluated only when the check fails, and then the list has at
  // least one fault, so front() has something to return. Being an ASSERT, it also stops the row
  // there, since settings that gave way to a fault would add failures that explain nothing.
  ASSERT_TRUE(loaded.faults.empty()) << loaded.faults.front().cause.message();
  // Compares the settings the text does not mention as well, so a key stored in the wrong field
  // fails twice: once where it is missing and once where it landed.
  expect_settings(loaded.config, c);
  // Rows that list no unknown keys expect none, which catches a known key that is applied and yet
  // reported as unknown.
  EXPECT_EQ(keys_of(loaded.unknown_keys), c.unknown_keys);
}

// Rows with values for the leading fields are positional, the others name what they set. Letter
// case counts in keys: `[Appearance]` is unknown as a whole and is listed once, without the keys
// in it, while `Default` under the known table `[session]` is listed as `session.Default`. A name
// that TOML could not write bare is listed in quotes with its special characters escaped, so the
// literal key `'a"b'` comes back as `appearance."a\"b"`. Several rows differ only in syntax
// (table, inline table, dotted key), which must not affect the result.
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
        ConfigCase{.name = "letter_case_differs_is_ignored",
                   .text = "[Appearance]\nshow_clock = false\n[session]\nDefault = \"x\"\n",
                   .unknown_keys = {"Appearance", "session.Default"}},
        ConfigCase{.name = "unknown_keys_and_tables_are_ignored",
                   .text = "colour = 3\n[appearance]\nblur = [1, 2]\n[extra]\nshow_clock = \"no\"\n"
                           "[session]\nother = { a = 1 }\n",
                   .unknown_keys = {"colour", "appearance.blur", "extra", "session.other"}},
        ConfigCase{.name = "unknown_keys_named_as_toml_writes_them",
                   .text = "[appearance]\n\"show clock\" = true\n'a\"b' = 1\n\"tab\\tkey\" = 2\n",
                   .unknown_keys = {"appearance.\"show clock\"", "appearance.\"a\\\"b\"",
                                    "appearance.\"tab\\u0009key\""}},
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
        ConfigCase{.name = "picture_formats_replace_the_list",
                   .text = "[users]\npicture_formats = [\"png\", \"jpeg\", \"webp\"]\n",
                   .picture_formats = {"png", "jpeg", "webp"}},
        ConfigCase{.name = "no_picture_formats_at_all",
                   .text = "users.picture_formats = []\n",
                   .picture_formats = {}},
        ConfigCase{.name = "users_inline_with_one_key",
                   .text = "users = { remember = true }\n",
                   .remember = true},
        ConfigCase{.name = "environment_entries_in_order",
                   .text = "[session]\nenvironment = [\"MOZ_ENABLE_WAYLAND=1\", "
                           "\"_x9=a=b c\", \"EMPTY=\", \"QT_QPA_PLATFORM=wayland;xcb\"]\n",
                   .environment = {"MOZ_ENABLE_WAYLAND=1", "_x9=a=b c",
                                   "EMPTY=", "QT_QPA_PLATFORM=wayland;xcb"}},
        ConfigCase{.name = "empty_environment", .text = "session.environment = []\n"},
        ConfigCase{.name = "unknown_keys_in_users_are_ignored",
                   .text = "[users]\nAllow_Other = \"x\"\nhide = [1]\n",
                   .unknown_keys = {"users.Allow_Other", "users.hide"}},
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
        ConfigCase{.name = "unknown_keys_in_accessibility_are_ignored",
                   .text = "[accessibility]\nLarge_Text = 1\nzoom = 2.0\n",
                   .unknown_keys = {"accessibility.Large_Text", "accessibility.zoom"}},
        ConfigCase{.name = "reveal_password_off",
                   .text = "[appearance]\nreveal_password = false\n",
                   .reveal_password = false},
        ConfigCase{"keyboard_at_its_default", "[keyboard]\nshow_layout = \"auto\"\n"},
        ConfigCase{.name = "show_layout_always",
                   .text = "[keyboard]\nshow_layout = \"always\"\n",
                   .show_layout = LayoutIndicator::Always},
        ConfigCase{.name = "show_layout_never_dotted",
                   .text = "keyboard.show_layout = \"never\"\n",
                   .show_layout = LayoutIndicator::Never},
        ConfigCase{.name = "unknown_keys_in_keyboard_are_ignored",
                   .text = "[keyboard]\nShow_Layout = \"always\"\nlayout = \"de\"\n",
                   .unknown_keys = {"keyboard.Show_Layout", "keyboard.layout"}},
        ConfigCase{.name = "banner_over_several_lines",
                   .text = "[appearance]\nbanner = \"\"\"\nAuthorised use only.\n"
                           "Activity may be monitored.\"\"\"\n",
                   .banner = "Authorised use only.\nActivity may be monitored."},
        ConfigCase{.name = "banner_empty_means_none", .text = "appearance.banner = \"\"\n"},
        ConfigCase{.name = "list_hidden_and_recent_limit",
                   .text = "[users]\nshow_list = false\nrecent_limit = 10\n",
                   .show_list = false,
                   .recent_limit = 10},
        ConfigCase{.name = "recent_limit_extremes_none",
                   .text = "users.recent_limit = 0\n",
                   .recent_limit = 0},
        ConfigCase{.name = "recent_limit_extremes_all_remembered",
                   .text = "users.recent_limit = 1000\n",
                   .recent_limit = 1000},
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
        ConfigCase{.name = "unknown_keys_in_power_are_ignored",
                   .text = "[power]\nPoweroff_Command = 1\nlock_command = [\"x\"]\n",
                   .unknown_keys = {"power.Poweroff_Command", "power.lock_command"}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// A text with exactly one fault and the full report it has to produce. The test derives the key at
// fault from these two strings, so a row does not state it. That works while the text either opens
// with the header of the table at fault or has no header at all.
struct ConfigErrorCase {
  // Doubles as the suffix of the test's name, with the same limits as ConfigCase::name.
  const char* name;
  // The text has to be free of unknown keys and of a second fault, since the test demands one
  // fault and an empty list of unknown keys.
  const char* text;
  // The message in full: the position, the quoted line with carets, and the reason as the last
  // line without a newline after it. Columns count from 1. In `show_clock = "yes"` the key takes
  // columns 1 to 10 and ` = ` takes 11 to 13, so the value starts at 14. The carets cover the
  // value as written, quotes included, which makes five of them here.
  std::string expected;
  // The settings in use: the built-in ones, but for what the row sets
  // besides the key at fault.
  ConfigCase uses = {};
};

// The key at fault, as its dotted path: the key on the report's line, under
// the table that holds it.
std::string dotted_key_of(const ConfigErrorCase& c) {
  // Copied into a std::string because the steps below search and cut it, which a plain C string
  // does not offer.
  const std::string text = c.text;
  // The first ` | ` with a space on both sides is the one in front of the quoted line. The gutter
  // line above it ends directly after its bar and does not match. Skipping the three characters
  // leaves `show_clock = "yes"` and whatever follows it in the report.
  const std::string reported_line = c.expected.substr(c.expected.find(" | ") + 3);
  // Cuts at the first ` =`, which leaves `show_clock`. Rows therefore need a space before the
  // equals sign of the key at fault.
  const std::string key = reported_line.substr(0, reported_line.find(" ="));
  // For a text that starts with `[users]` the closing bracket is at index 6, so five characters
  // from index 1 give `users`, and the result is `users.` plus the key. Without a header, the
  // quoted line already has the full path, as in `appearance.monitor = ...`, or the key is a
  // top-level one such as `power`.
  if (text.starts_with("[")) return text.substr(1, text.find(']') - 1) + "." + key;
  return key;
}

// A class apart from ParseConfigValid because TestWithParam is bound to one row type, and these
// rows carry a report as well as settings.
class ParseConfigInvalid : public ::testing::TestWithParam<ConfigErrorCase> {};

// The key at fault takes its built-in value, and the fault names the
// position and the reason.
TEST_P(ParseConfigInvalid, NamesThePositionAndTheReason) {
  const ConfigErrorCase& c = GetParam();
  const LoadedConfig loaded = parse_config(c.text);
  // Guards front() below, and also demands that one mistake is told once. A max_uid below min_uid
  // involves two keys, for instance, but counts as a single fault, placed at max_uid.
  ASSERT_EQ(loaded.faults.size(), 1u);
  const ConfigFault& fault = loaded.faults.front();
  // A fault in the text says everything in its message. A list of causes belongs to the failure to
  // read a file, which the last test of LoadConfigFrom checks.
  EXPECT_TRUE(fault.cause.causes().empty());
  // The complete text is compared, so the spacing of the gutter and the number of carets are fixed
  // by the rows too.
  EXPECT_EQ(fault.cause.message(), c.expected);
  // The newline in front makes sure that the reason is the whole last line of the report and not
  // merely the tail of it.
  EXPECT_TRUE(c.expected.ends_with("\n" + fault.reason)) << fault.reason;
  // Builds the first line again from the fault's own numbers. This ties the line and column fields
  // to the ones printed, so that neither can drift from the other.
  EXPECT_TRUE(c.expected.starts_with(
      fmt::format("TOML parse error at line {}, column {}\n", fault.line, fault.column)));
  // The report does not spell out the dotted path when the key is under a header, so this is the
  // check that the fault knows the table it was found in.
  EXPECT_EQ(fault.key, dotted_key_of(c));
  // Here `uses` is mostly left at the built-in settings. The exception is "max_uid_below_min_uid",
  // where the valid min_uid of 2000 stays in use although max_uid gives way.
  expect_settings(loaded.config, c.uses);
  // A key with a bad value is still a known key: it must appear among the faults and not here as
  // well.
  EXPECT_TRUE(loaded.unknown_keys.empty());
}

// The wording separates two kinds of fault. "invalid type" means the value is of the wrong TOML
// type, such as the string "1000" or the float 1000.0 for a user id. "invalid value" means the
// type fits but the content does not, such as -1 or an empty command. In a list, the position is
// that of the entry at fault: in `environment = ["A=1", 2]` the bracket is at column 15, "A=1"
// fills 16 to 20, and the report points at the 2 in column 23. A list of the wrong type altogether
// is reported at its start.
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
        ConfigErrorCase{"picture_formats_string", "[users]\npicture_formats = \"png\"\n",
                        "TOML parse error at line 2, column 19\n"
                        "  |\n"
                        "2 | picture_formats = \"png\"\n"
                        "  |                   ^^^^^\n"
                        "invalid type: string \"png\", expected a sequence of strings"},
        ConfigErrorCase{"picture_format_name_with_a_comma",
                        "[users]\npicture_formats = [\"png,jpeg\"]\n",
                        "TOML parse error at line 2, column 20\n"
                        "  |\n"
                        "2 | picture_formats = [\"png,jpeg\"]\n"
                        "  |                    ^^^^^^^^^^\n"
                        "invalid value: string \"png,jpeg\", expected a gdk-pixbuf format "
                        "name such as \"png\" or \"jpeg\""},
        ConfigErrorCase{"show_list_string", "[users]\nshow_list = \"no\"\n",
                        "TOML parse error at line 2, column 13\n"
                        "  |\n"
                        "2 | show_list = \"no\"\n"
                        "  |             ^^^^\n"
                        "invalid type: string \"no\", expected a boolean"},
        ConfigErrorCase{"recent_limit_string", "[users]\nrecent_limit = \"50\"\n",
                        "TOML parse error at line 2, column 16\n"
                        "  |\n"
                        "2 | recent_limit = \"50\"\n"
                        "  |                ^^^^\n"
                        "invalid type: string \"50\", expected a count from 0 to 1000"},
        ConfigErrorCase{"recent_limit_negative", "[users]\nrecent_limit = -1\n",
                        "TOML parse error at line 2, column 16\n"
                        "  |\n"
                        "2 | recent_limit = -1\n"
                        "  |                ^^\n"
                        "invalid value: integer `-1`, expected a count from 0 to 1000"},
        ConfigErrorCase{"recent_limit_beyond_what_is_remembered", "[users]\nrecent_limit = 1001\n",
                        "TOML parse error at line 2, column 16\n"
                        "  |\n"
                        "2 | recent_limit = 1001\n"
                        "  |                ^^^^\n"
                        "invalid value: integer `1001`, expected a count from 0 to 1000"},
        ConfigErrorCase{"banner_array", "[appearance]\nbanner = [\"a\"]\n",
                        "TOML parse error at line 2, column 10\n"
                        "  |\n"
                        "2 | banner = [\"a\"]\n"
                        "  |          ^^^^^\n"
                        "invalid type: sequence, expected a string"},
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
        ConfigErrorCase{"reveal_password_string", "[appearance]\nreveal_password = \"no\"\n",
                        "TOML parse error at line 2, column 19\n"
                        "  |\n"
                        "2 | reveal_password = \"no\"\n"
                        "  |                   ^^^^\n"
                        "invalid type: string \"no\", expected a boolean"},
        ConfigErrorCase{"keyboard_string", "keyboard = \"de\"\n",
                        "TOML parse error at line 1, column 12\n"
                        "  |\n"
                        "1 | keyboard = \"de\"\n"
                        "  |            ^^^^\n"
                        "invalid type: string \"de\", expected struct KeyboardConfig"},
        ConfigErrorCase{"show_layout_boolean", "[keyboard]\nshow_layout = true\n",
                        "TOML parse error at line 2, column 15\n"
                        "  |\n"
                        "2 | show_layout = true\n"
                        "  |               ^^^^\n"
                        "invalid type: boolean `true`, expected one of \"auto\", \"always\", "
                        "\"never\""},
        ConfigErrorCase{"show_layout_unknown_word", "[keyboard]\nshow_layout = \"Always\"\n",
                        "TOML parse error at line 2, column 15\n"
                        "  |\n"
                        "2 | show_layout = \"Always\"\n"
                        "  |               ^^^^^^^^\n"
                        "invalid value: string \"Always\", expected one of \"auto\", \"always\", "
                        "\"never\""},
        ConfigErrorCase{"max_uid_below_min_uid",
                        "[users]\nmax_uid = 1999\nmin_uid = 2000\n",
                        "TOML parse error at line 2, column 11\n"
                        "  |\n"
                        "2 | max_uid = 1999\n"
                        "  |           ^^^^\n"
                        "invalid value: integer `1999`, expected a user id no smaller than "
                        "min_uid (2000)",
                        {.min_uid = 2000}},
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
  // A plain loop instead of a parameterised test: the entries hold characters that could not be
  // part of a test's name.
  for (const char* entry : entries) {
    // A valid entry comes first, so the position proves that the bad entry is meant and not the
    // list. The bracket is at column 15, "OK=1" with its quotes fills 16 to 21, a comma and a
    // space follow, and the second entry starts at 24.
    const std::string text =
        std::string("[session]\nenvironment = [\"OK=1\", \"") + entry + "\"]\n";
    const LoadedConfig loaded = parse_config(text);
    // Ends the whole test at the first entry that does not give exactly one fault, since front()
    // would have nothing sound to return. The streamed entry tells which one it was.
    ASSERT_EQ(loaded.faults.size(), 1u) << entry;
    // A reference is enough here because `loaded` lives until the end of the round.
    const std::string& message = loaded.faults.front().cause.message();
    // The newline after the number completes the line, so that a column such as 240 could not pass
    // for 24.
    EXPECT_TRUE(message.starts_with("TOML parse error at line 2, column 24\n")) << message;
    // The part before the comma quotes the entry and differs from round to round, so only the
    // common ending is compared.
    EXPECT_TRUE(
        message.ends_with(", expected NAME=value with a NAME of letters, digits and _ "
                          "that does not start with a digit"))
        << message;
    // One entry at fault and the key keeps its built-in value, as any key.
    EXPECT_TRUE(loaded.config.session.environment.empty()) << entry;
  }
}

// `tru` is no TOML value, which makes this an error of syntax and not one of type: no key can be
// blamed and the file fails as a whole.
TEST(ParseConfigSyntax, ReportsLineAndColumnWithTheLine) {
  const LoadedConfig loaded = parse_config("[appearance]\nshow_clock = tru\n");
  ASSERT_EQ(loaded.faults.size(), 1u);
  const std::string& text = loaded.faults.front().cause.message();
  // The column is left open on purpose of the comparison: the text stops before the number, so the
  // test holds wherever within the line the parser gives up.
  EXPECT_TRUE(text.starts_with("TOML parse error at line 2, column ")) << text;
  // With the newline in front, the quoted line must begin with its number, without padding. The
  // newline at the end demands that the line is quoted to its end.
  EXPECT_NE(text.find("\n2 | show_clock = tru\n"), std::string::npos) << text;
}

// TOML forbids defining a key twice, so the later value does not win. Both values here are of the
// right type, which leaves the repetition as the one thing to object to.
TEST(ParseConfigSyntax, DuplicateKeysAreErrors) {
  const LoadedConfig loaded = parse_config("[appearance]\nshow_clock = true\nshow_clock = false\n");
  ASSERT_EQ(loaded.faults.size(), 1u);
  EXPECT_TRUE(
      loaded.faults.front().cause.message().starts_with("TOML parse error at line 3, column "));
}

// What the greeter uses when the file is at fault: a file that does not
// parse gives way whole to the built-in settings; a key of the wrong type
// or out of range gives way alone, and the rest of the file counts. Each
// fault names its key (none for the whole file) and place, in the file's
// order; unknown keys are only listed.
struct FaultCase {
  // Used twice: as the suffix of the test's name and as what PrintTo writes for the row.
  const char* name;
  // Unlike a row of ConfigErrorCase, a text here may hold several faults, unknown keys and valid
  // settings at once, since their effect on one another is what is tested.
  std::string text;
  // The settings in use; only `unknown_keys` of it is not a setting.
  ConfigCase uses;
  // The keys at fault with their line and column; "" for the whole file.
  std::vector<std::tuple<std::string, std::size_t, std::size_t>> faults;
};

// GoogleTest finds this function by the type of its argument and uses it when it prints the
// parameter. Without it, the struct would be shown as a dump of its bytes.
void PrintTo(const FaultCase& fault_case, std::ostream* out) { *out << fault_case.name; }

// Uses a row type of its own because a single expected report, as ConfigErrorCase has, could not
// describe none or several faults.
class ConfigFaults : public ::testing::TestWithParam<FaultCase> {};

// Where the tests of ParseConfigInvalid compare the wording of one report, this one checks what
// survives beside the faults and where the faults are placed.
TEST_P(ConfigFaults, TheKeyOrTheFileGivesWayAndTheRestCounts) {
  const FaultCase& c = GetParam();
  const LoadedConfig loaded = parse_config(c.text);
  // Compared before the faults and without a guard, because the settings have to be complete and
  // usable whether or not something was wrong with the file.
  expect_settings(loaded.config, c.uses);
  // Collects the faults in the form of the row so that one comparison covers the number of faults,
  // their keys, their places and their order.
  std::vector<std::tuple<std::string, std::size_t, std::size_t>> faults;
  for (const ConfigFault& fault : loaded.faults) {
    faults.emplace_back(fault.key, fault.line, fault.column);
    // The reason also goes into a single line of the log, so it must not be the report of several
    // lines that the fault's message holds.
    EXPECT_THAT(fault.reason, ::testing::Not(::testing::HasSubstr("\n")));
  }
  // The rows list the faults in the file's order, which need not be the order of the settings
  // record: in "several_faults_in_the_order_of_the_file" a fault of the users table comes before
  // one of the appearance table.
  EXPECT_EQ(faults, c.faults);
  // The rows with a syntax error expect none: a file that does not parse gives no unknown keys
  // either.
  EXPECT_EQ(keys_of(loaded.unknown_keys), c.uses.unknown_keys);
}

// A syntax error undoes valid lines too: `show_clock = false` stands before the bad line in two of
// the rows, and yet the clock is expected to be shown. With a type or range fault, the loss stays
// with one key. For a list that key is the entire list: `hidden = ["guest", 1001]` hides nobody,
// not even guest. With min_uid 2000 and max_uid 1999 the upper bound is dropped and not raised to
// 2000, so accounts above it are listed. A negative min_uid falls back to 1000, below the 60000
// that max_uid keeps.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFaults,
    ::testing::Values(
        FaultCase{"syntax_the_bracket_left_out",
                  "[session]\ndefault = \"sway\"\n[appearance\nshow_clock = false\n",
                  {},
                  {{"", 3, 12}}},
        FaultCase{"syntax_a_value_without_quotes",
                  "[appearance]\nshow_clock = false\nmonitor = HDMI-A-1\n",
                  {},
                  {{"", 3, 11}}},
        FaultCase{"syntax_bytes_that_are_not_utf8",
                  "[appearance]\nshow_clock = false\nwallpaper = \"caf\xe9.png\"\n",
                  {},
                  {{"", 3, 16}}},
        FaultCase{"type_the_key_alone_gives_way",
                  "[appearance]\nshow_clock = \"no\"\nshow_date = false\n"
                  "[session]\ndefault = \"sway\"\n",
                  {.show_date = false, .default_session = "sway"},
                  {{"appearance.show_clock", 2, 14}}},
        FaultCase{"type_a_whole_table",
                  "appearance = \"dark\"\n[users]\nallow_other = true\n",
                  {.allow_other = true},
                  {{"appearance", 1, 14}}},
        FaultCase{"range_a_negative_user_id",
                  "[users]\nmin_uid = -5\nmax_uid = 60000\nallow_other = true\n",
                  {.allow_other = true, .max_uid = 60000},
                  {{"users.min_uid", 2, 11}}},
        // The upper bound gives way: a slip in it must hide nobody.
        FaultCase{"range_max_uid_below_min_uid",
                  "[users]\nmin_uid = 2000\nmax_uid = 1999\nremember = true\n",
                  {.remember = true, .min_uid = 2000},
                  {{"users.max_uid", 3, 11}}},
        FaultCase{"range_one_bad_entry_and_the_list_gives_way",
                  "[session]\nenvironment = [\"A=1\", \"not an entry\"]\ndefault = \"sway\"\n"
                  "[users]\nhidden = [\"guest\", 1001]\n",
                  {.default_session = "sway"},
                  {{"session.environment", 2, 23}, {"users.hidden", 5, 20}}},
        FaultCase{"several_faults_in_the_order_of_the_file",
                  "[users]\nremember = 1\nallow_other = true\n[appearance]\nmonitor = 2\n"
                  "show_clock = false\n[accessibility]\nlarge_text = \"yes\"\n",
                  {.show_clock = false, .allow_other = true},
                  {{"users.remember", 2, 12},
                   {"appearance.monitor", 5, 11},
                   {"accessibility.large_text", 8, 14}}},
        FaultCase{
            "unknown_keys_are_no_fault",
            "[appearance]\nshow_clok = false\nshow_date = false\n[sessions]\ndefault = \"x\"\n",
            {.show_date = false, .unknown_keys = {"appearance.show_clok", "sessions"}},
            {}},
        FaultCase{"a_fault_and_an_unknown_key",
                  "[appearance]\nshow_clock = 0\nblur = 3\n",
                  {.unknown_keys = {"appearance.blur"}},
                  {{"appearance.show_clock", 2, 14}}}),
    [](const auto& instance) { return std::string(instance.param.name); });

class LoadConfigFrom : public ::testing::Test {
 protected:
  // Runs once before the first test of this suite, so the log is set up a single time and shared
  // by the tests. The default filter has to let INFO through, since several tests expect lines of
  // that level.
  static void SetUpTestSuite() { log::install(log::Filter::default_filter(), false); }

  // Runs the load with the log captured; returns the log text.
  std::string load(const std::string& path, LoadedConfig& result) {
    ::testing::internal::CaptureStdout();
    // The load is the one call between the start and the end of the capture, so the text returned
    // holds what loading wrote and nothing from the test itself. The settings leave through the
    // reference, as the return value is taken by the log.
    result = load_config_from(path);
    // Also ends the capture. GoogleTest allows one capture of standard output at a time, so a
    // second call of load() would abort if the first were still open.
    return ::testing::internal::GetCapturedStdout();
  }

  // GoogleTest builds a new fixture object for each test, so a file written by one test is not in
  // the directory object of the next.
  testing::TempDir directory;
};

TEST_F(LoadConfigFrom, MissingFileGivesDefaultsAndOneInfoLine) {
  // Nothing has been written to the directory yet, so the path cannot exist. Only the name is made
  // up here, and the file is deliberately not created.
  const std::string path = (directory.path() / "absent.toml").string();
  LoadedConfig result;
  const std::string log = load(path, result);
  // A missing file is an ordinary case and no fault, unlike a path that exists but cannot be read,
  // which the last test covers.
  EXPECT_TRUE(result.faults.empty());
  // One setting stands for the record here: "orlune" is the built-in session and can have come
  // from no file.
  EXPECT_EQ(result.config.session.default_session, "orlune");
  // The whole list of lines is compared, so an additional line fails the test as much as a missing
  // one. The two spaces before INFO belong to the expected text: the level is padded to five
  // letters, as the ERROR and WARN lines below show.
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{"TS  INFO configuration not found, using defaults path=\"" +
                                     path + "\""});
}

// The session written differs from the built-in one, so finding it in the result proves that the
// file was read and applied.
TEST_F(LoadConfigFrom, ReadableFileIsLoaded) {
  const std::string path = directory.write("greeter.toml", "[session]\ndefault = \"sway\"\n");
  LoadedConfig result;
  const std::string log = load(path, result);
  EXPECT_TRUE(result.faults.empty());
  EXPECT_EQ(result.config.session.default_session, "sway");
  // The line for a successful load names the path, which tells a reader of the log which file is
  // in use.
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{"TS  INFO configuration loaded path=\"" + path + "\""});
}

// What the log says of each kind of fault: one ERROR for each fault with
// its place and what was expected, one WARN for each unknown key.
TEST_F(LoadConfigFrom, EachFaultIsOneErrorAndEachUnknownKeyOneWarning) {
  // A row holds the content of the file and the exact lines that loading it must log. It is local
  // to this test because nothing else compares logs by table.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> log;
  };
  // One path serves the whole table, since each round overwrites the same file. It is worked out
  // before the table because the expected lines contain it.
  const std::string path = (directory.path() / "greeter.toml").string();
  // The part of the line that the rows have in common, placed between the message and the fields
  // that vary.
  const std::string at = "path=\"" + path + "\"";
  const Case cases[] = {
      {"syntax",
       "[appearance\n",
       {"TS ERROR configuration does not parse, using the built-in settings " + at +
        " line=1 column=12 error=\"Error while parsing table header: expected ']', saw "
        "'\\\\n'\""}},
      {"type",
       "[appearance]\nshow_clock = \"yes\"\n",
       {"TS ERROR configuration error, the key takes its built-in value " + at +
        " key=\"appearance.show_clock\" line=2 column=14 error=\"invalid type: string "
        "\\\"yes\\\", expected a boolean\""}},
      {"range",
       "users.min_uid = 4294967296\n",
       {"TS ERROR configuration error, the key takes its built-in value " + at +
        " key=\"users.min_uid\" line=1 column=17 error=\"invalid value: integer `4294967296`, "
        "expected a user id from 0 to 4294967295\""}},
      {"unknown_keys",
       "[appearance]\nshow_clok = false\n[extra]\n",
       {"TS  WARN unknown configuration key ignored " + at +
            " key=\"appearance.show_clok\" line=2 column=1",
        "TS  WARN unknown configuration key ignored " + at + " key=\"extra\" line=3 column=2",
        "TS  INFO configuration loaded " + at}},
      // What the file holds is outside text: written quoted and escaped.
      {"a_value_with_a_newline",
       "[session]\ndefault = [\"a\\nb\"]\n",
       {"TS ERROR configuration error, the key takes its built-in value " + at +
        " key=\"session.default\" line=2 column=11 error=\"invalid type: sequence, expected a "
        "string\""}},
      {"a_string_with_an_escape",
       "[appearance]\nshow_date = \"\\u001b[31m\"\n",
       {"TS ERROR configuration error, the key takes its built-in value " + at +
        " key=\"appearance.show_date\" line=2 column=13 error=\"invalid type: string "
        "\\\"\\u{1b}[31m\\\", expected a boolean\""}},
  };
  for (const Case& c : cases) {
    // The rows share the check below, so a failure would give the same line number for each of
    // them. The trace adds the row's name to the message.
    SCOPED_TRACE(c.name);
    // Has to come before the load in each round, as it puts this row's text in place of the one
    // before it.
    directory.write("greeter.toml", c.text);
    // Declared inside the loop so that a row starts from a fresh record and cannot show faults
    // left by the row before.
    LoadedConfig result;
    const std::string log = load(path, result);
    // Order counts as well as wording: the two warnings must follow the order of the file, and the
    // line about the finished load comes after them.
    EXPECT_EQ(testing::normalised_log_lines(log), c.log);
  }
}

// A directory stands in for a file that cannot be read. Taking away the read permission would not
// do, since root reads such a file all the same, and these tests may run as root.
TEST_F(LoadConfigFrom, UnreadableFileGivesTheBuiltInSettingsAndOneError) {
  const std::string directory_path = (directory.path() / "a-directory").string();
  // Throws if the directory cannot be made. Without it the path would be missing, which is the
  // other case, with no fault and an INFO line.
  std::filesystem::create_directory(directory_path);
  LoadedConfig result;
  const std::string log = load(directory_path, result);
  // A default ConfigCase is the built-in record, so this one call says that nothing but the
  // built-in settings is in use.
  expect_settings(result.config, ConfigCase{});
  // Stops the test before front() is called on an empty list.
  ASSERT_EQ(result.faults.size(), 1u);
  const ConfigFault& fault = result.faults.front();
  EXPECT_EQ(fault.key, "");
  // Lines in the text count from 1, so 0 marks a fault that has no place in it.
  EXPECT_EQ(fault.line, 0u);
  // Holds the system's own words without the path, which is enough for the log since the path has
  // a field of its own there.
  EXPECT_EQ(fault.reason, "Is a directory (os error 21)");
  // The message tells what was being attempted and leaves the reason to the cause below it. This
  // is the two-step form of a read failure, where a fault in the text has one message and no
  // causes.
  EXPECT_EQ(fault.cause.message(), "reading " + directory_path);
  // Exactly one cause, with the same words as the fault's reason, so both ways of reading the
  // fault agree.
  EXPECT_EQ(fault.cause.causes(), std::vector<std::string>{"Is a directory (os error 21)"});
  // The error stands without quotes here, unlike the errors about the content of a file, which are
  // quoted and escaped. There is no key, line or column either, since nothing was parsed.
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{
                "TS ERROR could not read configuration, using the built-in settings path=\"" +
                directory_path + "\" error=Is a directory (os error 21)"});
}

}  // namespace
}  // namespace orlune
