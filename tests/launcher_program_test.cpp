// The real orlune-greeter-session, run in a private mount namespace whose
// /etc holds the keyboard and locale files of each case, starting a
// stand-in compositor that prints the arguments and variables it got.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Lines = std::vector<std::string>;

// The paths come from macros that the build has to define, so the tests run the binaries of the
// same build tree.
const std::string kLauncher = ORLUNE_LAUNCHER_BINARY;
const std::string kStandIn = std::string(ORLUNE_BINARY_DIR "/tests/compositor_stand_in");

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave only the helper and the test would go on.
#define SKIP_UNLESS_ROOT()                                                    \
  if (!testing::running_as_root()) {                                          \
    GTEST_SKIP() << "needs root for a private mount namespace (sandbox-run)"; \
  }

// The four files, each with its text or missing.
struct SystemFiles {
  // A file without a value is removed from the launcher's view of /etc, so the machine's own copy
  // can't leak into a case.
  std::optional<std::string> keyboard;       // /etc/default/keyboard
  std::optional<std::string> xorg_keyboard;  // /etc/X11/xorg.conf.d/00-keyboard.conf
  std::optional<std::string> locale;         // /etc/default/locale
  std::optional<std::string> locale_conf;    // /etc/locale.conf
};

struct LauncherRun {
  SystemFiles files;
  // Set for the launcher, over an environment without keyboard or locale
  // variables.
  Lines environment = {};
  // The last argument holds a blank, which shows that the launcher hands arguments on as separate
  // words and never joins and splits them again.
  Lines arguments = {"--", kStandIn, "--stand-in-option", "two words"};
};

// What came out: the stand-in's lines by kind, and the launcher's own.
struct LauncherOutcome {
  // Has to stay the first member: run_launcher fills it by position and leaves the rest at their
  // defaults.
  testing::ProcessResult process;
  std::string shell_pid = {};       // the process that became the launcher
  std::string compositor_pid = {};  // the process the stand-in ran in
  Lines arguments = {};             // the stand-in's argv
  Lines variables = {};             // the stand-in's keyboard and locale variables
};

// The result is empty both when the prefix is missing and when nothing follows it, so callers that
// must tell these apart test the prefix themselves.
std::string after(const std::string& line, std::string_view prefix) {
  return line.starts_with(prefix) ? line.substr(prefix.size()) : std::string();
}

LauncherOutcome run_launcher(const LauncherRun& run) {
  testing::TempDir directory;
  // A stand-in cage, first on PATH.
  fs::create_directory(directory.path() / "bin");
  fs::create_symlink(kStandIn, directory.path() / "bin/cage");

  // The shell prints its process id and becomes sandbox-run, which becomes
  // the launcher: without an extra process, the compositor has that id too.
  Lines argv = {"/bin/sh", "-c", "echo \"shell $$\"; exec \"$@\"", "sh", testing::sandbox_script()};
  // Adds sandbox-run's options for one file. The path's leading slash joins it to the fixture
  // directory: /etc/locale.conf is written to fixtures/etc/locale.conf and then put at its real
  // place. These options have to come before the "--" that ends them.
  const auto place = [&](const std::optional<std::string>& text, const std::string& path) {
    if (text) {
      const auto fixture = directory.write("fixtures" + path, *text);
      argv.insert(argv.end(), {"--put", path, fixture.string()});
    } else {
      argv.insert(argv.end(), {"--remove", path});
    }
  };
  place(run.files.keyboard, "/etc/default/keyboard");
  place(run.files.xorg_keyboard, "/etc/X11/xorg.conf.d/00-keyboard.conf");
  place(run.files.locale, "/etc/default/locale");
  place(run.files.locale_conf, "/etc/locale.conf");
  // This "--" belongs to sandbox-run. The launcher's own arguments follow, and by default they
  // begin with a second "--", which the launcher reads itself.
  argv.insert(argv.end(), {"--", kLauncher});
  argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());

  testing::ProcessOptions options;
  options.environment = {"XKB_DEFAULT_MODEL",
                         "XKB_DEFAULT_LAYOUT",
                         "XKB_DEFAULT_VARIANT",
                         "XKB_DEFAULT_OPTIONS",
                         "XKB_DEFAULT_RULES",
                         "LANG",
                         "LANGUAGE",
                         "LC_ALL",
                         "LC_CTYPE",
                         "LC_MESSAGES",
                         "LC_TIME",
                         "LC_NUMERIC",
                         "LC_COLLATE",
                         "LC_MONETARY",
                         "LC_PAPER",
                         "LC_NAME",
                         "LC_ADDRESS",
                         "LC_TELEPHONE",
                         "LC_MEASUREMENT",
                         "LC_IDENTIFICATION",
                         "PATH=" + (directory.path() / "bin").string() + ":" + std::getenv("PATH")};
  // The case's own variables go after the bare names, so that a LANG=C.UTF-8 is set after the
  // plain LANG has cleared it.
  options.environment.insert(options.environment.end(), run.environment.begin(),
                             run.environment.end());
  LauncherOutcome outcome{testing::run_process(argv, options)};
  std::istringstream output(outcome.process.standard_output);
  // The prefixes exclude one another, so a line lands in one place at most, and lines with none of
  // them are ignored. For example "shell 4711" gives the shell_pid 4711, and "arg two words" gives
  // one argument with its blank kept.
  for (std::string line; std::getline(output, line);) {
    if (line.starts_with("shell ")) outcome.shell_pid = after(line, "shell ");
    if (line.starts_with("pid ")) outcome.compositor_pid = after(line, "pid ");
    if (line.starts_with("arg ")) outcome.arguments.push_back(after(line, "arg "));
    if (line.starts_with("env ")) outcome.variables.push_back(after(line, "env "));
  }
  return outcome;
}

constexpr std::string_view kDebianKeyboard =
    "XKBMODEL=\"pc105\"\nXKBLAYOUT=\"de\"\nXKBVARIANT=\"nodeadkeys\"\n"
    "XKBOPTIONS=\"ctrl:nocaps\"\nBACKSPACE=\"guess\"\n";
// Sets no model and no options, so a case that relies on this file expects just layout and
// variant.
constexpr std::string_view kLocaledKeyboard =
    "Section \"InputClass\"\n  Identifier \"system-keyboard\"\n  MatchIsKeyboard \"on\"\n"
    "  Option \"XkbLayout\" \"us,ru\"\n  Option \"XkbVariant\" \",phonetic\"\nEndSection\n";

TEST(LauncherProgram, StartsCageWithTheGreeterBesideItAndTheSystemsKeyboardAndLanguage) {
  SKIP_UNLESS_ROOT();
  // The empty argument list replaces the default one, so the launcher has to choose its own
  // command, and finds cage through PATH.
  const auto outcome = run_launcher(
      {.files = {std::string(kDebianKeyboard), std::nullopt, "LANG=de_DE.UTF-8\n", std::nullopt},
       .arguments = {}});
  ASSERT_EQ(outcome.process.exit_status, 0) << outcome.process.standard_error;
  EXPECT_EQ(outcome.process.standard_error, "");
  // The greeter of the launcher's own directory, as an installed launcher
  // runs the installed greeter.
  const std::string greeter = (fs::path(kLauncher).parent_path() / "orlune-greeter").string();
  // Both sides are resolved because the greeter beside the launcher may be a symbolic link to the
  // one that was built. The next check uses the path unresolved, as the launcher passes it on.
  EXPECT_EQ(fs::canonical(greeter), fs::canonical(ORLUNE_GREETER_BINARY));
  EXPECT_THAT(outcome.arguments, ElementsAre("cage", "-s", "-d", "--", greeter));
  EXPECT_THAT(outcome.variables,
              ElementsAre("LANG=de_DE.UTF-8", "XKB_DEFAULT_LAYOUT=de", "XKB_DEFAULT_MODEL=pc105",
                          "XKB_DEFAULT_OPTIONS=ctrl:nocaps", "XKB_DEFAULT_VARIANT=nodeadkeys"));
  // Two ids that were never printed would both be empty and compare equal, so the check below
  // needs this one first.
  ASSERT_FALSE(outcome.shell_pid.empty());
  EXPECT_EQ(outcome.compositor_pid, outcome.shell_pid)
      << "the launcher did not exec the compositor";
}

struct ProgramCase {
  std::string name;
  LauncherRun run;
  Lines variables;
  // Empty by default, and compared exactly, so a case that expects no message fails if the
  // launcher writes one.
  std::string standard_error = "";
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProgramCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }

class LauncherCases : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(LauncherCases, GivesTheCompositorItsArgumentsAndEnvironment) {
  SKIP_UNLESS_ROOT();
  const auto& c = GetParam();
  const auto outcome = run_launcher(c.run);
  EXPECT_EQ(outcome.process.exit_status, 0) << outcome.process.standard_error;
  EXPECT_EQ(outcome.process.standard_error, c.standard_error);
  // These are the default arguments of LauncherRun; a case with arguments of its own would fail
  // here.
  EXPECT_THAT(outcome.arguments, ElementsAre(kStandIn, "--stand-in-option", "two words"));
  EXPECT_EQ(outcome.variables, c.variables);
}

// In "debian_files" all four files exist and the two under /etc/default win. In "environment_wins"
// the layout fr keeps out the file's nodeadkeys and LANG keeps out its LC_TIME, while the model is
// still added. The "malformed_lines" case shows that skipped lines are reported but don't stop the
// compositor from starting. The lambda turns each name into part of the test's name, so names must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LauncherCases,
    ::testing::Values(
        ProgramCase{
            "debian_files",
            {.files = {std::string(kDebianKeyboard), std::string(kLocaledKeyboard),
                       "LANG=\"pt_BR.UTF-8\"\nLANGUAGE=\"pt_BR:pt\"\n", "LANG=sv_SE.UTF-8\n"}},
            {"LANG=pt_BR.UTF-8", "LANGUAGE=pt_BR:pt", "XKB_DEFAULT_LAYOUT=de",
             "XKB_DEFAULT_MODEL=pc105", "XKB_DEFAULT_OPTIONS=ctrl:nocaps",
             "XKB_DEFAULT_VARIANT=nodeadkeys"}},
        ProgramCase{"systemd_files",
                    {.files = {std::nullopt, std::string(kLocaledKeyboard), std::nullopt,
                               "LANG=sv_SE.UTF-8\nLC_TIME=en_DK.UTF-8\n"}},
                    {"LANG=sv_SE.UTF-8", "LC_TIME=en_DK.UTF-8", "XKB_DEFAULT_LAYOUT=us,ru",
                     "XKB_DEFAULT_VARIANT=,phonetic"}},
        ProgramCase{"no_files", {}, {}},
        ProgramCase{"environment_wins",
                    {.files = {std::string(kDebianKeyboard), std::nullopt,
                               "LANG=de_DE.UTF-8\nLC_TIME=de_DE.UTF-8\n", std::nullopt},
                     .environment = {"XKB_DEFAULT_LAYOUT=fr", "XKB_DEFAULT_OPTIONS=caps:escape",
                                     "LANG=C.UTF-8"}},
                    {"LANG=C.UTF-8", "XKB_DEFAULT_LAYOUT=fr", "XKB_DEFAULT_MODEL=pc105",
                     "XKB_DEFAULT_OPTIONS=caps:escape"}},
        ProgramCase{"malformed_lines",
                    {.files = {"XKBLAYOUT=de\nXKBVARIANT=$VARIANT\n", std::nullopt,
                               "LANG=de_DE.UTF-8\nLC_TIME=de_DE UTF-8\n", std::nullopt}},
                    {"LANG=de_DE.UTF-8", "XKB_DEFAULT_LAYOUT=de"},
                    "orlune-greeter-session: /etc/default/keyboard:2: line skipped: a shell "
                    "expansion, which is not run\n"
                    "orlune-greeter-session: /etc/default/locale:2: line skipped: more than one "
                    "word (quote a value that holds blanks)\n"}),
    [](const auto& instance) { return instance.param.name; });

TEST(LauncherProgram, ReportsACompositorItCannotStart) {
  SKIP_UNLESS_ROOT();
  const struct {
    std::string program;
    // Follows the shell's convention: 127 for a program that isn't found, 126 for one that is
    // there but can't be executed. "/" exists but is a directory, which exec refuses with a
    // permission error, even for root.
    int exit_status;
    std::string standard_error;
  } cases[] = {
      {"/nonexistent/compositor", 127,
       "orlune-greeter-session: could not start /nonexistent/compositor: No such file or "
       "directory (os error 2)\n"},
      {"/", 126, "orlune-greeter-session: could not start /: Permission denied (os error 13)\n"},
  };
  for (const auto& c : cases) {
    // With the four files removed no line can be skipped, so standard error holds just the message
    // about the program.
    const auto outcome = run_launcher({.files = {}, .arguments = {"--", c.program}});
    EXPECT_EQ(outcome.process.exit_status, c.exit_status) << c.program;
    EXPECT_EQ(outcome.process.standard_error, c.standard_error) << c.program;
  }
}

// Runs the launcher directly, without the mount namespace, so this test needs no root. The word
// "sway" without a separator is refused and not taken for a command.
TEST(LauncherProgram, RefusesArgumentsItDoesNotKnow) {
  for (const Lines& arguments : {Lines{"--help"}, Lines{"--"}, Lines{"sway"}}) {
    Lines argv = {kLauncher};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = testing::run_process(argv);
    // A status of its own keeps a usage error apart from the 126 and 127 of a compositor that
    // could not be started.
    EXPECT_EQ(result.exit_status, 2) << arguments.front();
    EXPECT_EQ(result.standard_error,
              "orlune-greeter-session: usage: orlune-greeter-session [-- COMMAND "
              "[ARGUMENT...]]\n");
    EXPECT_THAT(result.standard_output, IsEmpty());
  }
}

}  // namespace
}  // namespace orlune
