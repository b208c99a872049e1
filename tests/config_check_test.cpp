// `orlune-greeter --check-config [FILE]`: what it prints of sound and broken
// files and the status it ends with, as a function and as the real binary,
// which checks without a display and without starting anything.
#include "config_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace orlune {
namespace {

using testing::ProcessResult;

constexpr std::string_view kTypeReport =
    "Error: failed to load greeter configuration\n"
    "\n"
    "Caused by:\n"
    "    TOML parse error at line 2, column 14\n"
    "      |\n"
    "    2 | show_clock = \"yes\"\n"
    "      |              ^^^^^\n"
    "    invalid type: string \"yes\", expected a boolean\n";

struct CheckCase {
  const char* name;
  std::string content;
  int exit_status;
  // "PATH" stands for the file's path.
  std::string output;
  std::string errors;
};

void PrintTo(const CheckCase& check_case, std::ostream* out) { *out << check_case.name; }

std::string with_path(std::string text, const std::string& path) {
  for (std::size_t at = text.find("PATH"); at != std::string::npos; at = text.find("PATH", at)) {
    text.replace(at, 4, path);
    at += path.size();
  }
  return text;
}

const CheckCase kCases[] = {
    {"sound", "[appearance]\nshow_clock = false\n[users]\nmin_uid = 500\n", 0, "PATH: no errors\n",
     ""},
    {"empty", "", 0, "PATH: no errors\n", ""},
    // An unknown key is no error: the greeter ignores it. It is still told,
    // as it may be a typing error.
    {"unknown_keys", "[appearance]\nshow_clok = false\n[extra]\n", 0, "PATH: no errors\n",
     "Warning: unknown key `appearance.show_clok` at line 2, column 1 is ignored\n"
     "Warning: unknown key `extra` at line 3, column 2 is ignored\n"},
    {"syntax", "[appearance\nshow_clock = false\n", 1, "",
     "Error: failed to load greeter configuration\n"
     "\n"
     "Caused by:\n"
     "    TOML parse error at line 1, column 12\n"
     "      |\n"
     "    1 | [appearance\n"
     "      |            ^\n"
     "    Error while parsing table header: expected ']', saw '\\n'\n"},
    {"type", "[appearance]\nshow_clock = \"yes\"\n", 1, "", std::string(kTypeReport)},
    {"range", "[users]\nmax_uid = 4294967296\n", 1, "",
     "Error: failed to load greeter configuration\n"
     "\n"
     "Caused by:\n"
     "    TOML parse error at line 2, column 11\n"
     "      |\n"
     "    2 | max_uid = 4294967296\n"
     "      |           ^^^^^^^^^^\n"
     "    invalid value: integer `4294967296`, expected a user id from 0 to 4294967295\n"},
    // Every problem, in the file's order, each a report of its own.
    {"two_faults_and_an_unknown_key",
     "[appearance]\nshow_clock = \"yes\"\nblur = 2\n[session]\nenvironment = [\"1A=x\"]\n", 1, "",
     std::string(kTypeReport) +
         "\n"
         "Error: failed to load greeter configuration\n"
         "\n"
         "Caused by:\n"
         "    TOML parse error at line 5, column 16\n"
         "      |\n"
         "    5 | environment = [\"1A=x\"]\n"
         "      |                ^^^^^^\n"
         "    invalid value: string \"1A=x\", expected NAME=value with a NAME of letters, digits "
         "and _ that does not start with a digit\n"
         "\n"
         "Warning: unknown key `appearance.blur` at line 3, column 1 is ignored\n"},
};

class CheckConfigFile : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckConfigFile, PrintsEachProblemAndEndsWithTheStatus) {
  const CheckCase& c = GetParam();
  testing::TempDir directory;
  const std::string path = directory.write("greeter.toml", c.content).string();
  const ConfigCheck check = check_config_file(path);
  EXPECT_EQ(check.exit_status, c.exit_status);
  EXPECT_EQ(check.output, with_path(c.output, path));
  EXPECT_EQ(check.errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(Files, CheckConfigFile, ::testing::ValuesIn(kCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// The greeter runs on its built-in settings without a file; a check of one
// that is not there (or cannot be read) says so, since the path may be
// mistyped.
TEST(CheckConfigFile, FileThatCannotBeReadIsAnError) {
  testing::TempDir directory;
  std::filesystem::create_directory(directory.path() / "a-directory");
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {(directory.path() / "absent.toml").string(), "No such file or directory (os error 2)"},
      {(directory.path() / "a-directory").string(), "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    const ConfigCheck check = check_config_file(c.path);
    EXPECT_EQ(check.exit_status, 1);
    EXPECT_EQ(check.output, "");
    EXPECT_EQ(check.errors,
              "Error: failed to load greeter configuration\n\nCaused by:\n    0: "
              "reading " +
                  c.path + "\n    1: " + c.reason + "\n");
  }
}

// The real binary: no display, no log, no window; the file named, or the
// usual one.
class CheckConfigBinary : public ::testing::Test {
 protected:
  // Without a display: the check needs none. With `keep_display`, the
  // test's display is there to be opened, and must not be.
  ProcessResult run(std::vector<std::string> arguments, bool keep_display = false) {
    arguments.insert(arguments.begin(), testing::greeter_binary());
    testing::ProcessOptions options;
    options.environment = {"NO_COLOR=1", "ORLUNE_LOG"};
    if (!keep_display) {
      options.environment.push_back("DISPLAY");
      options.environment.push_back("WAYLAND_DISPLAY");
    }
    return testing::run_process(arguments, options);
  }

  ProcessResult run_in_sandbox(std::vector<std::string> sandbox_options) {
    std::vector<std::string> arguments = {testing::sandbox_script()};
    arguments.insert(arguments.end(), sandbox_options.begin(), sandbox_options.end());
    arguments.insert(arguments.end(), {"--", testing::greeter_binary(), "--check-config"});
    testing::ProcessOptions options;
    options.environment = {"NO_COLOR=1", "DISPLAY", "WAYLAND_DISPLAY"};
    return testing::run_process(arguments, options);
  }

  testing::TempDir directory;
};

TEST_F(CheckConfigBinary, SoundAndBrokenFilesGiveTheirOutputAndStatus) {
  for (const CheckCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = directory.write("greeter.toml", c.content).string();
    const ProcessResult result = run({"--check-config", path});
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.standard_output, with_path(c.output, path));
    EXPECT_EQ(result.standard_error, c.errors);
  }
}

// Handled before anything else: a display that could be opened is not,
// and the check ends at once rather than showing a window.
TEST_F(CheckConfigBinary, NeverReachesTheApplication) {
  const std::string path = directory.write("greeter.toml", "[appearance]\nshow_clock = 1\n");
  const ProcessResult result = run({"--check-config", path}, /*keep_display=*/true);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_TRUE(result.standard_error.starts_with("Error: failed to load greeter configuration\n"))
      << result.standard_error;
}

TEST_F(CheckConfigBinary, WithoutAFileChecksTheUsualOne) {
  if (!testing::running_as_root()) GTEST_SKIP() << "needs root for a private mount namespace";
  const std::string broken = directory.write("broken.toml", "[appearance\n").string();
  const ProcessResult checked = run_in_sandbox({"--put", "/etc/orlune/greeter.toml", broken});
  EXPECT_EQ(checked.exit_status, 1);
  EXPECT_TRUE(checked.standard_error.starts_with(
      "Error: failed to load greeter configuration\n\nCaused by:\n    TOML parse error at line 1, "
      "column 12\n"))
      << checked.standard_error;

  const ProcessResult missing = run_in_sandbox({"--remove", "/etc/orlune"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.standard_error,
            "Error: failed to load greeter configuration\n\nCaused by:\n    0: reading "
            "/etc/orlune/greeter.toml\n    1: No such file or directory (os error 2)\n");

  const std::string sound = directory.write("sound.toml", "[users]\nremember = true\n").string();
  const ProcessResult fine = run_in_sandbox({"--put", "/etc/orlune/greeter.toml", sound});
  EXPECT_EQ(fine.exit_status, 0);
  EXPECT_EQ(fine.standard_output, "/etc/orlune/greeter.toml: no errors\n");
}

TEST_F(CheckConfigBinary, OtherArgumentsAreAUsageError) {
  const std::vector<std::vector<std::string>> cases = {
      {"--check-config", "a.toml", "b.toml"},
      {"--gapplication-service", "--check-config"},
  };
  for (const auto& arguments : cases) {
    const ProcessResult result = run(arguments);
    EXPECT_EQ(result.exit_status, 2) << arguments.front();
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "usage: orlune-greeter --check-config [FILE]\n");
  }
}

}  // namespace
}  // namespace orlune
