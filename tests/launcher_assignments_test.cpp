// Shell assignment files (/etc/default/keyboard, /etc/default/locale,
// /etc/locale.conf) read as data: what a shell would assign, lines it
// would run as something else skipped.
#include "launcher/assignments.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace orlune::launcher {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The reason texts are compared whole, down to the punctuation, so rewording one in the parser
// means rewording it here too.
constexpr std::string_view kExpansion = "a shell expansion, which is not run";
constexpr std::string_view kNotAnAssignment = "not a NAME=value assignment";

// Each line is used twice, once by the parser and once by a real /bin/sh, so a new entry has to be
// something both can read with the same result.
struct ReadLine {
  std::string line;
  std::optional<Assignment> assignment;  // none: nothing assigned
};

// Lines a shell reads as one plain assignment, or as nothing at all.
const ReadLine kReadLines[] = {
    {"LANG=de_DE.UTF-8", Assignment{"LANG", "de_DE.UTF-8"}},
    {"LANG=\"de_DE.UTF-8\"", Assignment{"LANG", "de_DE.UTF-8"}},
    {"LANG='de_DE.UTF-8'", Assignment{"LANG", "de_DE.UTF-8"}},
    {"export LANG=de_DE.UTF-8", Assignment{"LANG", "de_DE.UTF-8"}},
    {"export\t  LANG=\"C.UTF-8\"", Assignment{"LANG", "C.UTF-8"}},
    {"  XKBLAYOUT=\"us,de\"   # two layouts", Assignment{"XKBLAYOUT", "us,de"}},
    {"XKBVARIANT=\"\"", Assignment{"XKBVARIANT", ""}},
    {"XKBVARIANT=''", Assignment{"XKBVARIANT", ""}},
    {"XKBVARIANT=", Assignment{"XKBVARIANT", ""}},
    {"XKBVARIANT=\t# none", Assignment{"XKBVARIANT", ""}},
    {"XKBOPTIONS=ctrl:nocaps,compose:ralt", Assignment{"XKBOPTIONS", "ctrl:nocaps,compose:ralt"}},
    {"A=\"two words\"", Assignment{"A", "two words"}},
    {R"(A=two\ words)", Assignment{"A", "two words"}},
    {R"(A='it'\''s')", Assignment{"A", "it's"}},
    {R"(A="say \"hi\" \\ \$ \`")", Assignment{"A", R"(say "hi" \ $ `)"}},
    {R"(A="back\slash")", Assignment{"A", R"(back\slash)"}},
    {R"(A='$HOME `id` \n')", Assignment{"A", R"($HOME `id` \n)"}},
    {R"(A=pre"mid"'post')", Assignment{"A", "premidpost"}},
    {"A=x#y", Assignment{"A", "x#y"}},
    {"A=#x", Assignment{"A", "#x"}},
    {"A=x~", Assignment{"A", "x~"}},
    {"A=\"~\"", Assignment{"A", "~"}},
    {"A=caf\u00E9", Assignment{"A", "caf\u00E9"}},
    {"export=1", Assignment{"export", "1"}},
    {"_a1=v", Assignment{"_a1", "v"}},
    {"", std::nullopt},
    {" \t ", std::nullopt},
    {"# XKB configuration file", std::nullopt},
    {"   # indented comment 'with an open quote", std::nullopt},
};

// Both lists are checked because a blank line or a comment is neither a setting nor a skipped
// line. A parser that reported "# XKB configuration file" as skipped would fail here even though
// it assigned nothing.
TEST(ParseAssignments, ReadsWhatAShellWouldAssign) {
  for (const auto& c : kReadLines) {
    const auto parsed = parse_assignments(c.line);
    EXPECT_THAT(parsed.skipped, IsEmpty()) << c.line;
    if (c.assignment) {
      EXPECT_THAT(parsed.settings, ElementsAre(*c.assignment)) << c.line;
    } else {
      EXPECT_THAT(parsed.settings, IsEmpty()) << c.line;
    }
  }
}

// The same lines sourced by /bin/sh give the same values.
TEST(ParseAssignments, AgreesWithARealShell) {
  testing::TempDir directory;
  for (const auto& c : kReadLines) {
    // Blank and comment lines name no variable that the shell could print.
    if (!c.assignment) continue;
    const auto file = directory.write("settings", c.line + "\n");
    // The word "sh" after the script fills $0, which puts the file's path in $1. The variable's
    // name is pasted into the script: for LANG it reads . "$1" && printf '%s' "$LANG". The &&
    // keeps a failed source from being hidden by printf's own success, and '%s' adds no newline,
    // so the output can be compared with the value as it is.
    const auto shell = testing::run_process(
        {"/bin/sh", "-c", ". \"$1\" && printf '%s' \"$" + c.assignment->name + "\"", "sh",
         file.string()});
    EXPECT_EQ(shell.exit_status, 0) << c.line << shell.standard_error;
    EXPECT_EQ(shell.standard_output, c.assignment->value) << c.line;
  }
}

TEST(ParseAssignments, SkipsLinesAShellWouldNotReadAsOnePlainAssignment) {
  const struct {
    // An owning string, because one case holds a NUL byte. It is built with the length 5; from the
    // pointer alone it would end at the NUL and become "A=x", a valid assignment.
    std::string line;
    std::string_view reason;
  } cases[] = {
      {"LANG", kNotAnAssignment},
      {"LANG =de_DE.UTF-8", kNotAnAssignment},
      {"1LANG=x", kNotAnAssignment},
      {"export", kNotAnAssignment},
      {". /etc/other-settings", kNotAnAssignment},
      {"setxkbmap de", kNotAnAssignment},
      {"A=\"open", "an unterminated quote"},
      {"A='open", "an unterminated quote"},
      {"A=$HOME", kExpansion},
      {"A=\"$(id -un)\"", kExpansion},
      {"A=`id -un`", kExpansion},
      {"A=~", kExpansion},
      {"A=~/x", kExpansion},
      {"A=a:~", kExpansion},
      {"A=de LANG=C", "more than one word (quote a value that holds blanks)"},
      {"A=de_DE UTF-8", "more than one word (quote a value that holds blanks)"},
      {"A=x;rm -rf /", "shell syntax beyond an assignment"},
      {"A=x|y", "shell syntax beyond an assignment"},
      {"A=(x)", "shell syntax beyond an assignment"},
      {"A=x\\", "a line continued onto the next one"},
      {std::string("A=x\0y", 5), "a NUL byte"},
  };
  // Each case is a single line, so the number expected with the reason is 1 throughout. The
  // settings must stay empty as well: "A=de LANG=C" may not leave A=de behind.
  for (const auto& c : cases) {
    const auto parsed = parse_assignments(c.line);
    EXPECT_THAT(parsed.settings, IsEmpty()) << c.line;
    EXPECT_THAT(parsed.skipped, ElementsAre(SkippedLine{1, std::string(c.reason)})) << c.line;
  }
}

TEST(ParseAssignments, KeepsFileOrderAndNumbersTheSkippedLines) {
  const auto parsed = parse_assignments(
      "# generated\r\n"
      "XKBMODEL=pc105\r\n"
      "XKBLAYOUT=de LANG\n"
      "\n"
      "XKBLAYOUT=\"fr\"\n"
      "XKBMODEL='pc104'\n"
      "XKBVARIANT=\"unterminated");
  EXPECT_THAT(parsed.settings,
              ElementsAre(Assignment{"XKBMODEL", "pc105"}, Assignment{"XKBLAYOUT", "fr"},
                          Assignment{"XKBMODEL", "pc104"}));
  EXPECT_THAT(parsed.skipped,
              ElementsAre(SkippedLine{3, "more than one word (quote a value that holds blanks)"},
                          SkippedLine{7, "an unterminated quote"}));
}

}  // namespace
}  // namespace orlune::launcher
