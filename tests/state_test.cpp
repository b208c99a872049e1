// The remembered login: the state file's text, reading it at startup and
// replacing it after a session started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "state.hpp"
#include "support/log.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

namespace fs = std::filesystem;

struct StateCase {
  const char* name;
  std::string text;
  // Absent: the text is refused with this reason.
  std::optional<RememberedLogin> login;
  std::string error = "";
};

class ParseState : public ::testing::TestWithParam<StateCase> {};

TEST_P(ParseState, AcceptsOnlyAUserAndASession) {
  const StateCase& c = GetParam();
  auto login = parse_state(c.text);
  if (c.login) {
    ASSERT_TRUE(login.has_value()) << login.error().message();
    EXPECT_EQ(*login, *c.login);
  } else {
    ASSERT_FALSE(login.has_value());
    EXPECT_EQ(login.error().message(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseState,
    ::testing::Values(
        StateCase{"both_keys", "user = \"alice\"\nsession = \"sway\"\n",
                  RememberedLogin{"alice", "sway"}},
        StateCase{"comments_and_literal_strings", "# kept\nsession = 'labwc'\nuser = 'b\\ob'\n",
                  RememberedLogin{"b\\ob", "labwc"}},
        StateCase{"torn_in_a_string", "user = \"alice\"\nsession = \"sw", std::nullopt,
                  "TOML parse error at line 2, column 14: Error while parsing string: "
                  "encountered end-of-file"},
        StateCase{"torn_after_the_user", "user = \"alice\"\n", std::nullopt,
                  "missing key `session`"},
        StateCase{"empty_file", "", std::nullopt, "missing key `user`"},
        StateCase{"foreign_key", "user = \"alice\"\nsession = \"sway\"\npassword = \"x\"\n",
                  std::nullopt, "unexpected key `password`"},
        StateCase{"foreign_table", "[greeter]\nuser = \"alice\"\n", std::nullopt,
                  "unexpected key `greeter`"},
        StateCase{"user_not_a_string", "user = 1000\nsession = \"sway\"\n", std::nullopt,
                  "`user` is not a string"},
        StateCase{"empty_session", "user = \"alice\"\nsession = \"\"\n", std::nullopt,
                  "`session` is empty"},
        StateCase{"not_toml", "alice:sway\n", std::nullopt,
                  "TOML parse error at line 1, column 6: Error while parsing key-value pair: "
                  "expected '=', saw ':'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatState, RoundTripsAnyNameAndHoldsNothingElse) {
  const RememberedLogin logins[] = {
      {"alice", "sway"},
      {"Ünïcode \"quoted\" \\ back", "my-session.v2"},
      {"tab\tand\nnewline\x7f", "s"},
  };
  for (const auto& login : logins) {
    const std::string text = format_state(login);
    auto parsed = parse_state(text);
    ASSERT_TRUE(parsed.has_value()) << text << parsed.error().message();
    EXPECT_EQ(*parsed, login);
  }
  EXPECT_EQ(format_state({"alice", "sway"}),
            "# The last login on this screen, preselected at the next start. Written by "
            "orlune-greeter.\nuser = \"alice\"\nsession = \"sway\"\n");
}

class StateFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { log::install(log::Filter::default_filter(), false); }

  std::optional<RememberedLogin> load(const std::string& path, std::string& log) {
    ::testing::internal::CaptureStdout();
    auto login = load_state_from(path);
    log = ::testing::internal::GetCapturedStdout();
    return login;
  }
  Result<void> save(const std::string& path, const RememberedLogin& login, std::string& log) {
    ::testing::internal::CaptureStdout();
    auto saved = save_state_to(path, login);
    log = ::testing::internal::GetCapturedStdout();
    return saved;
  }
  std::vector<std::string> directory_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir directory;
};

TEST_F(StateFile, FirstStartHasNothingToPreselectAndDoesNotWarn) {
  const std::string path = (directory.path() / "state.toml").string();
  std::string log;
  EXPECT_FALSE(load(path, log).has_value());
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{"TS  INFO no remembered login yet path=\"" + path + "\""});
}

TEST_F(StateFile, UnreadableOrMalformedFilesGiveOneWarning) {
  struct Case {
    std::string path;
    std::string warning;
  };
  const std::string a_directory = (directory.path() / "a-directory").string();
  fs::create_directory(a_directory);
  const Case cases[] = {
      {a_directory, "WARN could not read the remembered login path=\"" + a_directory +
                        "\" error=Is a directory (os error 21)"},
      {directory.write("latin1.toml", "user = \"caf\xe9\"\n").string(),
       "WARN could not read the remembered login path=\"" +
           (directory.path() / "latin1.toml").string() +
           "\" error=stream did not contain valid UTF-8"},
      {directory.write("torn.toml", "user = \"alice\"\nsess").string(),
       "WARN ignoring a malformed remembered login path=\"" +
           (directory.path() / "torn.toml").string() +
           "\" error=TOML parse error at line 2, column 5: Error while parsing key-value pair: "
           "encountered end-of-file"},
      {directory.write("foreign.toml", "[appearance]\nshow_clock = false\n").string(),
       "WARN ignoring a malformed remembered login path=\"" +
           (directory.path() / "foreign.toml").string() + "\" error=unexpected key `appearance`"},
  };
  for (const Case& c : cases) {
    std::string log;
    EXPECT_FALSE(load(c.path, log).has_value()) << c.path;
    EXPECT_EQ(testing::normalised_log_lines(log), std::vector<std::string>{"TS  " + c.warning});
  }
}

TEST_F(StateFile, SavedLoginIsReadBackAndReplacesTheOldOneWhole) {
  const std::string path = (directory.path() / "state.toml").string();
  std::string log;
  ASSERT_TRUE(save(path, {"alice", "sway"}, log).has_value());
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{"TS  INFO login remembered path=\"" + path + "\""});
  ASSERT_TRUE(save(path, {"bob.ldap", "labwc"}, log).has_value());

  EXPECT_EQ(load(path, log), (RememberedLogin{"bob.ldap", "labwc"}));
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{"TS  INFO remembered login loaded path=\"" + path + "\""});
  // No temporary file is left beside it, and only its owner may read it.
  EXPECT_EQ(directory_entries(), std::vector<std::string>{"state.toml"});
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StateFile, FailedWriteWarnsAndLeavesTheOldFile) {
  const std::string missing = (directory.path() / "no-such-directory" / "state.toml").string();
  std::string log;
  auto saved = save(missing, {"alice", "sway"}, log);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{"TS  WARN could not remember the login path=\"" + missing +
                                     "\" error=" + saved.error().message()});
  EXPECT_TRUE(saved.error().message().starts_with("creating a temporary file beside " + missing +
                                                  ": No such file or directory (os error 2)"));

  // A directory in the way of the rename: the temporary file goes, the old
  // content stays.
  const std::string blocked = (directory.path() / "blocked").string();
  fs::create_directories(fs::path(blocked) / "inside");
  saved = save(blocked, {"alice", "sway"}, log);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().message().starts_with("renaming ")) << saved.error().message();
  EXPECT_EQ(directory_entries(), std::vector<std::string>{"blocked"});
}

}  // namespace
}  // namespace orlune
