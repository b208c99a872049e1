// The machine's keyboard from Debian's /etc/default/keyboard, else from
// systemd-localed's /etc/X11/xorg.conf.d/00-keyboard.conf.
#include "launcher/keyboard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process.hpp"

namespace orlune::launcher {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

// As keyboard-configuration writes it.
constexpr std::string_view kDebianFile = R"(# KEYBOARD CONFIGURATION FILE

# Consult the keyboard(5) manual page.

XKBMODEL="pc105"
XKBLAYOUT="de"
XKBVARIANT="nodeadkeys"
XKBOPTIONS="ctrl:nocaps,compose:ralt"

BACKSPACE="guess"
)";

// As systemd-localed writes it.
constexpr std::string_view kLocaledFile =
    R"(# Written by systemd-localed(8), read by systemd-localed and Xorg. It's
# probably wise not to edit this file manually. Use localectl(1) to
# update this file.
Section "InputClass"
        Identifier "system-keyboard"
        MatchIsKeyboard "on"
        Option "XkbLayout" "us,ru"
        Option "XkbModel" "pc104"
        Option "XkbVariant" ",phonetic"
        Option "XkbOptions" "grp:alt_shift_toggle"
EndSection
)";

// Shared by the tables of both parsers. Skipped lines default to none and are compared in each
// case, so a case that doesn't mention them still demands that the parser reports nothing.
struct KeyboardCase {
  std::string name;
  // An owning string, because the NUL case needs the bytes after the NUL. Its literal carries the
  // s suffix, without which the text would end at "d".
  std::string text;
  // The values stand in the order model, layout, variant, options, which is neither the order of
  // the lines in localed's file nor alphabetical.
  KeyboardSettings settings;
  std::vector<SkippedLine> skipped = {};
};

TEST(ParseDebianKeyboard, ReadsTheFourXkbVariables) {
  const KeyboardCase cases[] = {
      {"as_written",
       std::string(kDebianFile),
       {"pc105", "de", "nodeadkeys", "ctrl:nocaps,compose:ralt"}},
      {"empty_values",
       "XKBMODEL=pc105\nXKBLAYOUT=us\nXKBVARIANT=\"\"\nXKBOPTIONS=''\n",
       {"pc105", "us", "", ""}},
      {"exported_and_single_quoted",
       "export XKBLAYOUT='fr'\nexport XKBVARIANT=oss # comment",
       {"", "fr", "oss", ""}},
      {"last_value_wins",
       "XKBLAYOUT=de\nXKBLAYOUT=ch\nXKBVARIANT=fr\nXKBVARIANT=",
       {"", "ch", "", ""}},
      {"names_are_case_sensitive", "xkblayout=de\nXkbLayout=fr\nXKB_LAYOUT=it", {}},
      {"malformed_lines_skipped",
       "XKBLAYOUT=de\nXKBVARIANT=$(cat /etc/variant)\nXKBMODEL=\"pc105\nXKBOPTIONS=ctrl:nocaps",
       {"", "de", "", "ctrl:nocaps"},
       {{2, "a shell expansion, which is not run"}, {3, "an unterminated quote"}}},
      {"empty_file", "", {}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_debian_keyboard(c.text);
    EXPECT_EQ(parsed.settings, c.settings) << c.name;
    EXPECT_EQ(parsed.skipped, c.skipped) << c.name;
  }
}

TEST(ParseXorgKeyboard, ReadsTheXkbOptionsOfInputClassSections) {
  const KeyboardCase cases[] = {
      {"as_written",
       std::string(kLocaledFile),
       {"pc104", "us,ru", ",phonetic", "grp:alt_shift_toggle"}},
      {"names_as_xorg_compares_them",
       "section \"inputclass\"\n  option \"xkb_layout\" \"de\"\n  Option \"XKB Variant\" \"neo\"\n"
       "EndSection",
       {"", "de", "neo", ""}},
      {"comments_and_blank_lines",
       "# header\n\nSection \"InputClass\" # the keyboard\n"
       "  Option \"XkbLayout\" \"de\" # German\n  # Option \"XkbLayout\" \"fr\"\nEndSection\n",
       {"", "de", "", ""}},
      {"empty_value",
       "Section \"InputClass\"\nOption \"XkbLayout\" \"se\"\nOption \"XkbOptions\" "
       "\"\"\nEndSection",
       {"", "se", "", ""}},
      {"other_sections_and_options_ignored",
       "Option \"XkbLayout\" \"fr\"\nSection \"InputDevice\"\n  Option \"XkbLayout\" \"it\"\n"
       "EndSection\nSection \"InputClass\"\n  Option \"XkbRules\" \"evdev\"\n"
       "  Option \"XkbModel\" \"pc105\"\nEndSection\nOption \"XkbLayout\" \"es\"\n",
       {"pc105", "", "", ""}},
      {"last_value_wins",
       "Section \"InputClass\"\nOption \"XkbLayout\" \"de\"\nEndSection\n"
       "Section \"InputClass\"\nOption \"XkbLayout\" \"pl\"\nEndSection\n",
       {"", "pl", "", ""}},
      {"malformed_lines_skipped",
       "Section \"InputClass\"\n  Option \"XkbLayout\" \"de\n  Option \"XkbVariant\"\n"
       "  Option XkbModel pc105\n  Option \"XkbOptions\" \"a\" \"b\"\n  Option \"XkbLayout\" "
       "\"cz\"\n"
       "EndSection",
       {"", "cz", "", ""},
       {{2, "an unterminated quote"},
        {3, "Option \"XkbVariant\" without a value"},
        {4, "not Option \"name\" \"value\""},
        {5, "not Option \"name\" \"value\""}}},
      {"nul_byte",
       "Section \"InputClass\"\nOption \"XkbLayout\" \"d\0e\"\nEndSection\n"s,
       {},
       {{2, "a NUL byte"}}},
      {"empty_file", "", {}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_xorg_keyboard(c.text);
    EXPECT_EQ(parsed.settings, c.settings) << c.name;
    EXPECT_EQ(parsed.skipped, c.skipped) << c.name;
  }
}

// GoogleTest builds a new fixture for each test, so each starts with an empty directory in which
// neither file exists until the test writes it.
class ReadKeyboardSettings : public ::testing::Test {
 protected:
  // Only names the two paths and creates nothing. The tests also use it to build the file names
  // they expect in messages.
  KeyboardFiles files() const {
    return {(directory.path() / "keyboard").string(),
            (directory.path() / "00-keyboard.conf").string()};
  }
  // The names written here and in write_xorg must stay the same as those in files(), or the reader
  // would find the files missing and report nothing.
  void write_debian(std::string_view text) { directory.write("keyboard", text); }
  void write_xorg(std::string_view text) { directory.write("00-keyboard.conf", text); }

  testing::TempDir directory;
};

TEST_F(ReadKeyboardSettings, TakesTheDebianFileFirst) {
  write_debian(kDebianFile);
  // The two files differ in all four values, so a single value taken from the wrong one would
  // show.
  write_xorg(kLocaledFile);
  const auto reading = read_keyboard_settings(files());
  EXPECT_EQ(reading.settings,
            (KeyboardSettings{"pc105", "de", "nodeadkeys", "ctrl:nocaps,compose:ralt"}));
  EXPECT_THAT(reading.messages, IsEmpty());
}

// localed's file takes the place of a Debian file that is missing or
// names no keyboard; the two are never mixed.
TEST_F(ReadKeyboardSettings, FallsBackToLocaledsFileWhole) {
  write_xorg(kLocaledFile);
  const KeyboardSettings localed{"pc104", "us,ru", ",phonetic", "grp:alt_shift_toggle"};
  // The first reading has no Debian file at all; the second has one that is present but leaves
  // model and layout empty. BACKSPACE does not count as naming a keyboard.
  EXPECT_EQ(read_keyboard_settings(files()).settings, localed);
  write_debian("XKBMODEL=\"\"\nXKBLAYOUT=\"\"\nBACKSPACE=\"guess\"\n");
  EXPECT_EQ(read_keyboard_settings(files()).settings, localed);
}

// A missing file is an ordinary case and not a failure, unlike one that exists but cannot be read.
TEST_F(ReadKeyboardSettings, MissingFilesSetNothingAndSayNothing) {
  const auto reading = read_keyboard_settings(files());
  EXPECT_TRUE(reading.settings.empty());
  EXPECT_THAT(reading.messages, IsEmpty());
}

TEST_F(ReadKeyboardSettings, NamesTheFileAndLineOfEachSkippedLine) {
  write_debian("XKBLAYOUT=de\nXKBVARIANT=nodeadkeys oops\n");
  write_xorg("Section \"InputClass\"\nOption \"XkbModel\" \"pc105\nEndSection\n");
  auto reading = read_keyboard_settings(files());
  EXPECT_EQ(reading.settings, (KeyboardSettings{"", "de", "", ""}));
  EXPECT_THAT(
      reading.messages,
      ElementsAre(files().debian +
                  ":2: line skipped: more than one word (quote a value that holds blanks)"));

  // A Debian file that names nothing: localed's file is read, and its
  // skipped line told too.
  write_debian("XKBLAYOUT=\"de\n");
  reading = read_keyboard_settings(files());
  // The only value in each file sits on a skipped line, so nothing is left to set.
  EXPECT_TRUE(reading.settings.empty());
  // Messages come in the order the files are read, the Debian file first.
  EXPECT_THAT(reading.messages,
              ElementsAre(files().debian + ":1: line skipped: an unterminated quote",
                          files().xorg + ":2: line skipped: an unterminated quote"));
}

TEST_F(ReadKeyboardSettings, AFileThatCannotBeReadIsToldAndPassedOver) {
  // A directory in the file's place makes reading fail even for root, which a file without read
  // permission would not.
  std::filesystem::create_directory(directory.path() / "keyboard");
  write_xorg(kLocaledFile);
  auto reading = read_keyboard_settings(files());
  EXPECT_EQ(reading.settings.layout, "us,ru");
  EXPECT_THAT(reading.messages,
              ElementsAre(files().debian + ": not read: Is a directory (os error 21)"));

  // The directory has to go before a file of the same name can be written.
  std::filesystem::remove(directory.path() / "keyboard");
  // The byte C3 opens a two-byte UTF-8 sequence, but a quote follows it, so the text is invalid.
  // The whole file is then passed over, not just the line, and the message carries no line number.
  write_debian("XKBLAYOUT=\"d\xC3\"\n");
  reading = read_keyboard_settings(files());
  EXPECT_EQ(reading.settings.layout, "us,ru");
  EXPECT_THAT(reading.messages,
              ElementsAre(files().debian + ": not read: stream did not contain valid UTF-8"));
}

}  // namespace
}  // namespace orlune::launcher
