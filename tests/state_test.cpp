// The remembered logins: each login name's last session, the state file's
// text (this form and the older one), reading it at startup and replacing it
// after a session started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <filesystem>

#include "state.hpp"
#include "support/log.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

namespace fs = std::filesystem;

RememberedLogins logins(std::vector<RememberedLogin> recent) { return {std::move(recent)}; }

struct StateCase {
  const char* name;
  std::string text;
  // Absent: the text is refused with this reason.
  std::optional<RememberedLogins> remembered;
  std::string error = "";
};

class ParseState : public ::testing::TestWithParam<StateCase> {};

TEST_P(ParseState, AcceptsLoginNamesWithTheirSessionsOnly) {
  const StateCase& c = GetParam();
  auto remembered = parse_state(c.text);
  if (c.remembered) {
    ASSERT_TRUE(remembered.has_value()) << remembered.error().message();
    EXPECT_EQ(*remembered, *c.remembered);
  } else {
    ASSERT_FALSE(remembered.has_value());
    EXPECT_EQ(remembered.error().message(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseState,
    ::testing::Values(
        // The form written before each user's session was kept: one login.
        StateCase{"older_form", "user = \"alice\"\nsession = \"sway\"\n",
                  logins({{"alice", "sway"}})},
        StateCase{"file_of_the_previous_version",
                  "# The last login on this screen, preselected at the next start. Written by "
                  "orlune-greeter.\nuser = \"alice\"\nsession = \"sway\"\n",
                  logins({{"alice", "sway"}})},
        StateCase{"older_form_comments_and_literal_strings",
                  "# kept\nsession = 'labwc'\nuser = 'b\\ob'\n", logins({{"b\\ob", "labwc"}})},
        StateCase{"logins_most_recent_first",
                  "logins = [\n  { user = \"bob\", session = \"labwc\" },\n"
                  "  { user = \"alice\", session = \"sway\" },\n]\n",
                  logins({{"bob", "labwc"}, {"alice", "sway"}})},
        StateCase{"logins_as_an_array_of_tables",
                  "[[logins]]\nuser = \"bob\"\nsession = \"labwc\"\n", logins({{"bob", "labwc"}})},
        StateCase{"no_logins", "logins = []\n", logins({})},
        StateCase{
            "a_name_twice_keeps_its_latest",
            "logins = [{ user = \"bob\", session = \"labwc\" }, "
            "{ user = \"alice\", session = \"sway\" }, { user = \"bob\", session = \"x\" }]\n",
            logins({{"bob", "labwc"}, {"alice", "sway"}})},
        StateCase{"torn_in_a_string", "user = \"alice\"\nsession = \"sw", std::nullopt,
                  "TOML parse error at line 2, column 14: Error while parsing string: "
                  "encountered end-of-file"},
        StateCase{"torn_in_the_logins", "logins = [\n  { user = \"bob\", session = \"labwc\" },\n",
                  std::nullopt,
                  "TOML parse error at line 2, column 40: Error while parsing array: "
                  "encountered end-of-file"},
        StateCase{"torn_after_the_user", "user = \"alice\"\n", std::nullopt,
                  "missing key `session`"},
        StateCase{"empty_file", "", std::nullopt, "missing key `user`"},
        StateCase{"foreign_key", "user = \"alice\"\nsession = \"sway\"\npassword = \"x\"\n",
                  std::nullopt, "unexpected key `password`"},
        StateCase{"foreign_table", "[greeter]\nuser = \"alice\"\n", std::nullopt,
                  "unexpected key `greeter`"},
        StateCase{"both_forms", "user = \"alice\"\nlogins = []\n", std::nullopt,
                  "unexpected key `user`"},
        StateCase{"user_not_a_string", "user = 1000\nsession = \"sway\"\n", std::nullopt,
                  "`user` is not a string"},
        StateCase{"empty_session", "user = \"alice\"\nsession = \"\"\n", std::nullopt,
                  "`session` is empty"},
        StateCase{"logins_not_an_array", "logins = \"alice\"\n", std::nullopt,
                  "`logins` is not an array"},
        StateCase{"entry_not_a_table", "logins = [{ user = \"a\", session = \"s\" }, \"b\"]\n",
                  std::nullopt, "`logins` entry 2 is not a table"},
        StateCase{"entry_with_a_foreign_key",
                  "logins = [{ user = \"a\", session = \"s\", password = \"x\" }]\n", std::nullopt,
                  "`logins` entry 1: unexpected key `password`"},
        StateCase{"entry_without_a_session", "logins = [{ user = \"a\" }]\n", std::nullopt,
                  "`logins` entry 1: missing key `session`"},
        StateCase{"entry_with_an_empty_user", "logins = [{ user = \"\", session = \"s\" }]\n",
                  std::nullopt, "`logins` entry 1: `user` is empty"},
        StateCase{"not_toml", "alice:sway\n", std::nullopt,
                  "TOML parse error at line 1, column 6: Error while parsing key-value pair: "
                  "expected '=', saw ':'"}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST(ParseState, KeepsTheMostRecentThousandNames) {
  std::string text = "logins = [\n";
  for (int i = 0; i < 1003; ++i) text += fmt::format("{{ user = \"u{}\", session = \"s\" }},\n", i);
  auto remembered = parse_state(text + "]\n");
  ASSERT_TRUE(remembered.has_value()) << remembered.error().message();
  ASSERT_EQ(remembered->recent.size(), kRememberedLoginsLimit);
  EXPECT_EQ(remembered->recent.back().username, "u999");
}

TEST(FormatState, RoundTripsAnyNamesInOrderAndHoldsNothingElse) {
  const RememberedLogins cases[] = {
      logins({{"alice", "sway"}}),
      logins({{"Ünïcode \"quoted\" \\ back", "my-session.v2"},
              {"tab\tand\nnewline\x7f", "s"},
              {"alice", "sway"}}),
      logins({}),
  };
  for (const auto& remembered : cases) {
    const std::string text = format_state(remembered);
    auto parsed = parse_state(text);
    ASSERT_TRUE(parsed.has_value()) << text << parsed.error().message();
    EXPECT_EQ(*parsed, remembered);
  }
  EXPECT_EQ(format_state(logins({{"bob", "labwc"}, {"alice", "sway"}})),
            "# The last session of each login name on this screen, the most recent login first;\n"
            "# the first is preselected at the next start. Written by orlune-greeter.\n"
            "logins = [\n"
            "  { user = \"bob\", session = \"labwc\" },\n"
            "  { user = \"alice\", session = \"sway\" },\n"
            "]\n");
}

TEST(RememberedLogins, StartedLoginComesFirstWithItsNewSession) {
  RememberedLogins remembered;
  EXPECT_EQ(remembered.last(), nullptr);
  remembered = with_started_login(std::move(remembered), {"alice", "sway"});
  remembered = with_started_login(std::move(remembered), {"bob", "labwc"});
  EXPECT_EQ(remembered, logins({{"bob", "labwc"}, {"alice", "sway"}}));
  remembered = with_started_login(std::move(remembered), {"alice", "orlune"});
  EXPECT_EQ(remembered, logins({{"alice", "orlune"}, {"bob", "labwc"}}));
  EXPECT_EQ(*remembered.last(), (RememberedLogin{"alice", "orlune"}));
}

TEST(RememberedLogins, TheLeastRecentNameGoesBeyondTheLimit) {
  RememberedLogins remembered;
  for (std::size_t i = 0; i < kRememberedLoginsLimit; ++i) {
    remembered = with_started_login(std::move(remembered), {fmt::format("u{}", i), "s"});
  }
  // A name already there only moves: nobody is dropped.
  remembered = with_started_login(std::move(remembered), {"u0", "t"});
  ASSERT_EQ(remembered.recent.size(), kRememberedLoginsLimit);
  EXPECT_EQ(remembered.recent.back().username, "u1");
  // A new name pushes out the least recent one.
  remembered = with_started_login(std::move(remembered), {"new", "s"});
  ASSERT_EQ(remembered.recent.size(), kRememberedLoginsLimit);
  EXPECT_EQ(remembered.recent.front().username, "new");
  EXPECT_EQ(remembered.recent.back().username, "u2");
  // 1,000 names of 32 bytes stay well under 100 KiB.
  for (std::size_t i = 0; i < kRememberedLoginsLimit; ++i) {
    remembered =
        with_started_login(std::move(remembered), {fmt::format("{:032}", i), "a-session-name"});
  }
  EXPECT_LT(format_state(remembered).size(), 100u * 1024);
}

TEST(RememberedLogins, HiddenNamesAreForgotten) {
  EXPECT_EQ(without_logins_of(logins({{"guest", "sway"}, {"alice", "labwc"}, {"ansible", "s"}}),
                              {"ansible", "guest", "nobody"}),
            logins({{"alice", "labwc"}}));
}

WaylandSession session(std::string id, bool is_default = false) {
  return WaylandSession{.id = id, .name = id, .command = {"/bin/true"}, .is_default = is_default};
}

TEST(RememberedLogins, SessionToSelectIsTheNamesLastOneElseTheDefault) {
  const RememberedLogins remembered =
      logins({{"bob", "labwc"}, {"alice", "sway"}, {"carol", "gone"}});
  const std::vector<WaylandSession> sessions = {session("sway"), session("orlune", true),
                                                session("labwc"), session("river", true)};
  struct Case {
    const char* username;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {
      {"alice", 0},  // her last session
      {"bob", 2},    // his, though alice logged in after him
      {"carol", 1},  // her last session is no longer installed: the first default
      {"dave", 1},   // never logged in here
      {"", 1},       // "Other user…" with no name yet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session_index_for(remembered, c.username, sessions), c.index) << c.username;
  }
  EXPECT_EQ(session_index_for(remembered, "dave", {session("a"), session("b")}), 0u);
  EXPECT_EQ(session_index_for(remembered, "alice", {}), std::nullopt);
}

class StateFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { log::install(log::Filter::default_filter(), false); }

  RememberedLogins load(const std::string& path, std::string& log) {
    ::testing::internal::CaptureStdout();
    auto login = load_state_from(path);
    log = ::testing::internal::GetCapturedStdout();
    return login;
  }
  Result<void> save(const std::string& path, const RememberedLogins& remembered, std::string& log) {
    ::testing::internal::CaptureStdout();
    auto saved = save_state_to(path, remembered);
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
  EXPECT_EQ(load(path, log), RememberedLogins{});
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
           "\" error=\"TOML parse error at line 2, column 5: Error while parsing key-value pair: "
           "encountered end-of-file\""},
      {directory.write("foreign.toml", "[appearance]\nshow_clock = false\n").string(),
       "WARN ignoring a malformed remembered login path=\"" +
           (directory.path() / "foreign.toml").string() +
           "\" error=\"unexpected key `appearance`\""},
  };
  for (const Case& c : cases) {
    std::string log;
    EXPECT_EQ(load(c.path, log), RememberedLogins{}) << c.path;
    EXPECT_EQ(testing::normalised_log_lines(log), std::vector<std::string>{"TS  " + c.warning});
  }
}

TEST_F(StateFile, SavedLoginIsReadBackAndReplacesTheOldOneWhole) {
  const std::string path = (directory.path() / "state.toml").string();
  std::string log;
  ASSERT_TRUE(save(path, logins({{"alice", "sway"}}), log).has_value());
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{"TS  INFO login remembered path=\"" + path + "\""});
  const RememberedLogins two = logins({{"bob.ldap", "labwc"}, {"alice", "sway"}});
  ASSERT_TRUE(save(path, two, log).has_value());

  EXPECT_EQ(load(path, log), two);
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{"TS  INFO remembered login loaded path=\"" + path + "\""});
  // No temporary file is left beside it, and only its owner may read it.
  EXPECT_EQ(directory_entries(), std::vector<std::string>{"state.toml"});
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StateFile, FailedWriteWarnsAndLeavesTheOldFile) {
  const std::string missing = (directory.path() / "no-such-directory" / "state.toml").string();
  std::string log;
  auto saved = save(missing, logins({{"alice", "sway"}}), log);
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
  saved = save(blocked, logins({{"alice", "sway"}}), log);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().message().starts_with("renaming ")) << saved.error().message();
  EXPECT_EQ(directory_entries(), std::vector<std::string>{"blocked"});
}

}  // namespace
}  // namespace orlune
