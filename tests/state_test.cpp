// The remembered logins: each login name's last session, the state file's
// text (this form and the older one), reading it at startup and replacing it
// after a session started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include <filesystem>

#include "state.hpp"
#include "support/file.hpp"
#include "support/log.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

namespace fs = std::filesystem;

// Wraps the list in the aggregate that the tests compare against. The order matters: the first
// entry is the most recent login.
RememberedLogins logins(std::vector<RememberedLogin> recent) { return {std::move(recent)}; }

// One text for the parser with its expected outcome. Either `remembered` holds the value to
// compare, or it is absent and `error` holds the whole message.
struct StateCase {
  const char* name;
  std::string text;
  // Absent: the text is refused with this reason.
  std::optional<RememberedLogins> remembered;
  // Empty by default so that accepted cases can leave it out; it is not looked at for them.
  std::string error = "";
};

class ParseState : public ::testing::TestWithParam<StateCase> {};

// The case decides which branch runs, and the ASSERT in each stops the test before the result's
// value or error is read from the wrong state.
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

// The messages are matched in full, positions included: in torn_in_a_string the second line has 13
// characters, so the end is met at column 14. Keys of the older form are foreign once `logins` is
// present, even when that array is empty. Entries are numbered from 1 in the messages, and an
// error in one entry refuses the whole text. The case names become test names, so they hold just
// letters, digits and underscores and must differ from each other.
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

// The limit counts names, not entries: a name written twice takes one place.
TEST(ParseState, TheLimitCountsDistinctNames) {
  // Writes 2006 entries for 1003 names, each name's newer session directly before its older one. A
  // limit that counted entries would stop after 500 names, at u499. Counting names keeps u0 to
  // u999, and the session "s" of the last one shows that the first entry of a pair is the one
  // kept.
  std::string text = "logins = [\n";
  for (int i = 0; i < 1003; ++i) {
    text += fmt::format("{{ user = \"u{}\", session = \"s\" }},\n", i);
    text += fmt::format("{{ user = \"u{}\", session = \"older\" }},\n", i);
  }
  // The loop leaves a comma after the last entry, which TOML allows before the closing bracket of
  // an array.
  auto remembered = parse_state(text + "]\n");
  ASSERT_TRUE(remembered.has_value()) << remembered.error().message();
  ASSERT_EQ(remembered->recent.size(), kRememberedLoginsLimit);
  EXPECT_EQ(remembered->recent.back(), (RememberedLogin{"u999", "s"}));
}

// Without duplicates the cut falls at the end of the list: u1000, u1001 and u1002 are the oldest
// and are dropped. The text is still accepted, so too many names are not an error.
TEST(ParseState, KeepsTheMostRecentThousandNames) {
  std::string text = "logins = [\n";
  for (int i = 0; i < 1003; ++i) text += fmt::format("{{ user = \"u{}\", session = \"s\" }},\n", i);
  auto remembered = parse_state(text + "]\n");
  ASSERT_TRUE(remembered.has_value()) << remembered.error().message();
  ASSERT_EQ(remembered->recent.size(), kRememberedLoginsLimit);
  EXPECT_EQ(remembered->recent.back().username, "u999");
}

// The second value holds what a TOML basic string must escape: quotes, a backslash, a line feed
// and the DEL character, beside a tab and letters outside ASCII. The empty list has to survive
// too, since the parser refuses an empty text but accepts an empty array.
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
  // A round trip alone would also pass with another layout, so the exact text is fixed here: the
  // header comment, then one login on each line in the order of the list.
  EXPECT_EQ(format_state(logins({{"bob", "labwc"}, {"alice", "sway"}})),
            "# The last session of each login name on this screen, the most recent login first;\n"
            "# the first is preselected at the next start. Written by orlune-greeter.\n"
            "logins = [\n"
            "  { user = \"bob\", session = \"labwc\" },\n"
            "  { user = \"alice\", session = \"sway\" },\n"
            "]\n");
}

// Without logins last() gives a null pointer, so callers must test it before use. Starting a
// session for a known name moves its entry to the front and replaces the session, so the name is
// never listed twice here: alice goes from second with sway to first with orlune.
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
  // Each login goes to the front, so after the loop the list runs from the highest number down to
  // u0 at the back. It is then exactly full.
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
    // The number is padded with zeros to 32 digits, and as many new names as the limit push out
    // all the earlier ones. An entry then takes 77 bytes: 32 for the name, 14 for the session and
    // 31 for the punctuation, keys and line feed. A thousand of them make 77,000 bytes plus a
    // short header, below the 102,400 of the check.
    remembered =
        with_started_login(std::move(remembered), {fmt::format("{:032}", i), "a-session-name"});
  }
  EXPECT_LT(format_state(remembered).size(), 100u * 1024);
}

// The names to forget come in another order than the logins, and one of them has no login at all,
// which must do no harm. Two entries go and the one between them stays with its session.
TEST(RememberedLogins, HiddenNamesAreForgotten) {
  EXPECT_EQ(without_logins_of(logins({{"guest", "sway"}, {"alice", "labwc"}, {"ansible", "s"}}),
                              {"ansible", "guest", "nobody"}),
            logins({{"alice", "labwc"}}));
}

// The id serves as the name as well, and the command is a placeholder: the selection tests need
// just the id and the default flag.
WaylandSession session(std::string id, bool is_default = false) {
  return WaylandSession{.id = id, .name = id, .command = {"/bin/true"}, .is_default = is_default};
}

// The result is an index into `sessions`, so the order of that list is part of the test. Two
// sessions are marked as default, at 1 and 3, to show that the earlier one is taken.
TEST(RememberedLogins, SessionToSelectIsTheNamesLastOneElseTheDefault) {
  const RememberedLogins remembered =
      logins({{"bob", "labwc"}, {"alice", "sway"}, {"carol", "gone"}});
  const std::vector<WaylandSession> sessions = {session("sway"), session("orlune", true),
                                                session("labwc"), session("river", true)};
  struct Case {
    const char* username;
    // Optional because 0 is a valid choice, so it could not also mean that there is nothing to
    // select.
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
  // With neither a remembered nor a default session the first in the list is taken; with an empty
  // list there is no index to give, even for a name that has a login.
  EXPECT_EQ(session_index_for(remembered, "dave", {session("a"), session("b")}), 0u);
  EXPECT_EQ(session_index_for(remembered, "alice", {}), std::nullopt);
}

// Runs loading and saving on real files and hands back what they logged. The log goes to standard
// output, so the helpers capture that around a single call.
class StateFile : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, since the log set-up serves the whole process
  // and not one test.
  static void SetUpTestSuite() { log::install(log::Filter::default_filter(), false); }

  // Overwrites `log` with the output of this call alone, so one string can serve several calls in
  // a test without old lines mixing in.
  RememberedLogins load(const std::string& path, std::string& log) {
    ::testing::internal::CaptureStdout();
    auto login = load_state_from(path);
    log = ::testing::internal::GetCapturedStdout();
    return login;
  }
  // Like load(), but passes on the result too, so a test can compare the error returned with the
  // error logged.
  Result<void> save(const std::string& path, const RememberedLogins& remembered, std::string& log) {
    ::testing::internal::CaptureStdout();
    auto saved = save_state_to(path, remembered);
    log = ::testing::internal::GetCapturedStdout();
    return saved;
  }
  // Lists the names directly in the test's directory, which shows whether a save left a temporary
  // file. They are sorted because directory iteration has no set order.
  std::vector<std::string> directory_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // GoogleTest builds a new fixture for each test, so no test finds the files of another.
  testing::TempDir directory;
};

// A missing file is the normal state of a first start, so it gives an empty list and an INFO line.
// Other reading failures give a WARN.
TEST_F(StateFile, FirstStartHasNothingToPreselectAndDoesNotWarn) {
  const std::string path = (directory.path() / "state.toml").string();
  std::string log;
  EXPECT_EQ(load(path, log), RememberedLogins{});
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{"TS  INFO no remembered login yet path=\"" + path + "\""});
}

// What may stand at the state file's path instead of a sound file, made in
// the test's directory; its content or its target is what the save must
// leave alone.
struct Obstacle {
  const char* name;
  // Gets the state file's path and a second directory, so that the target of a link lies apart
  // from the directory in which the save works.
  std::function<void(const fs::path& path, const fs::path& elsewhere)> make;
  // The one WARN of the load, after its path.
  std::string error;
};

// GoogleTest finds this by its name and argument types and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Obstacle& obstacle, std::ostream* out) { *out << obstacle.name; }

// Nothing ever opens the FIFO for writing, so a plain blocking open for reading would hang the
// test. The ASSERT returns from this function alone; the calling test goes on.
void make_fifo(const fs::path& path, const fs::path&) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
}

// A file of `size` bytes that would parse: a comment, then one login.
void make_sized(const fs::path& path, std::size_t size) {
  // Two bytes besides the login and the filler are the # and the line feed after the comment. The
  // login takes 48 bytes, so a size of 100 gets 50 filler characters. The size must be at least
  // 50, as the unsigned subtraction would wrap below that. Because the content is valid, a refusal
  // can come from the size alone.
  const std::string login = "logins = [{ user = \"alice\", session = \"sway\" }]\n";
  std::ofstream(path) << "#" << std::string(size - login.size() - 2, 'x') << "\n" << login;
}

// Each entry needs its own reason in the log, so the test tells a refused file type from a size or
// an encoding that was refused. The names also become test names and must be unique.
const Obstacle kObstacles[] = {
    // Opened without waiting for a writer, and refused.
    {"fifo", make_fifo, "not a regular file: a FIFO"},
    // Never followed, whatever it points at: here a sound file.
    {"symbolic_link",
     [](const fs::path& path, const fs::path& elsewhere) {
       // The target is a valid state file with a login of its own. If the link were followed, the
       // load would return that login instead of an empty list.
       std::ofstream(elsewhere / "target.toml") << format_state({{{"mallory", "sway"}}});
       fs::create_symlink(elsewhere / "target.toml", path);
     },
     "not a regular file: a symbolic link"},
    {"dangling_symbolic_link",
     [](const fs::path& path, const fs::path& elsewhere) {
       // Followed, this link would look like a missing file and give the INFO line of a first
       // start instead of a warning.
       fs::create_symlink(elsewhere / "nothing-here", path);
     },
     "not a regular file: a symbolic link"},
    {"directory", [](const fs::path& path, const fs::path&) { fs::create_directory(path); },
     "not a regular file: a directory"},
    {"two_mebibytes", [](const fs::path& path, const fs::path&) { make_sized(path, 2 << 20); },
     "larger than 1 MiB"},
    {"one_byte_too_many",
     [](const fs::path& path, const fs::path&) { make_sized(path, kStateFileLimit + 1); },
     "larger than 1 MiB"},
    {"latin1",
     [](const fs::path& path, const fs::path&) { std::ofstream(path) << "user = \"caf\xe9\"\n"; },
     "stream did not contain valid UTF-8"},
};

class StateFileObstacle : public ::testing::TestWithParam<Obstacle> {
 protected:
  // This fixture does not derive from StateFile, so it has to install the log itself: either suite
  // may be run alone.
  static void SetUpTestSuite() { log::install(log::Filter::default_filter(), false); }
};

// Anything but a regular file of at most 1 MiB is set aside with one
// warning, nothing waits, and the next save replaces it with a sound file:
// the link itself, not its target; the FIFO without opening it.
TEST_P(StateFileObstacle, IsIgnoredWithOneWarningAndReplacedAtTheNextSave) {
  testing::TempDir directory;
  testing::TempDir elsewhere;
  const fs::path path = directory.path() / "state.toml";
  // The obstacle must be in place before the capture starts, so that the log holds just the output
  // of the load.
  GetParam().make(path, elsewhere.path());

  ::testing::internal::CaptureStdout();
  const RememberedLogins loaded = load_state_from(path.string());
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(loaded, RememberedLogins{});
  // The whole list of lines is compared, so a second warning fails the test as well as a different
  // one.
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{"TS  WARN could not read the remembered login path=\"" +
                                     path.string() + "\" error=" + GetParam().error});

  if (GetParam().name == std::string_view("directory")) return;  // a rename cannot replace it
  // Of the obstacles only symbolic_link creates this target; for the others both reads fail and
  // compare as empty strings. Reading it before and after the save shows that nothing was written
  // through the link.
  const std::string target_before =
      read_file((elsewhere.path() / "target.toml").string()).value_or("");
  ::testing::internal::CaptureStdout();
  const auto saved = save_state_to(path.string(), logins({{"alice", "sway"}}));
  log = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  // symlink_status looks at the path itself. With fs::status a link left in place would pass as
  // the regular file it points at.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  EXPECT_EQ(load_state_from(path.string()), logins({{"alice", "sway"}}));
  EXPECT_EQ(read_file((elsewhere.path() / "target.toml").string()).value_or(""), target_before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StateFileObstacle, ::testing::ValuesIn(kObstacles),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(StateFile, FileOfExactlyTheLimitIsRead) {
  const fs::path path = directory.path() / "state.toml";
  make_sized(path, kStateFileLimit);
  // Checks the helper's arithmetic first: a file one byte short would be read as well and would
  // prove nothing about the limit. The obstacle one_byte_too_many tests the other side.
  ASSERT_EQ(fs::file_size(path), kStateFileLimit);
  std::string log;
  EXPECT_EQ(load(path.string(), log), logins({{"alice", "sway"}}));
}

// This device never reaches an end of file, so the type has to be checked before reading to the
// end.
TEST_F(StateFile, DeviceIsNotRead) {
  std::string log;
  EXPECT_EQ(load("/dev/zero", log), RememberedLogins{});
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{"TS  WARN could not read the remembered login "
                                     "path=\"/dev/zero\" error=not a regular file: a character "
                                     "device"});
}

// These files are regular, small and valid UTF-8, so they pass the reading and fail in the parser.
// That gives another warning than an unreadable file: the text is called malformed and the
// parser's message is quoted.
TEST_F(StateFile, MalformedFilesGiveOneWarning) {
  struct Case {
    std::string path;
    std::string warning;
  };
  // The first text stops after the four letters of `sess`, so the error is at column 5. The second
  // is sound TOML with a foreign key. The third needs its length of 10 given, since a plain string
  // literal would end at the first NUL. Its message holds a backslash, which the log doubles
  // inside the quotes.
  const Case cases[] = {
      {directory.write("torn.toml", "user = \"alice\"\nsess").string(),
       "WARN ignoring a malformed remembered login path=\"" +
           (directory.path() / "torn.toml").string() +
           "\" error=\"TOML parse error at line 2, column 5: Error while parsing key-value pair: "
           "encountered end-of-file\""},
      {directory.write("foreign.toml", "[appearance]\nshow_clock = false\n").string(),
       "WARN ignoring a malformed remembered login path=\"" +
           (directory.path() / "foreign.toml").string() +
           "\" error=\"unexpected key `appearance`\""},
      {directory.write("garbage.toml", std::string("\x01\x02 PK\x03\x04 \0\0", 10)).string(),
       "WARN ignoring a malformed remembered login path=\"" +
           (directory.path() / "garbage.toml").string() +
           "\" error=\"TOML parse error at line 1, column 1: Error while parsing root table: "
           "expected keys, tables, whitespace or comments, saw '\\\\u0001'\""},
  };
  for (const Case& c : cases) {
    std::string log;
    EXPECT_EQ(load(c.path, log), RememberedLogins{}) << c.path;
    EXPECT_EQ(testing::normalised_log_lines(log), std::vector<std::string>{"TS  " + c.warning});
  }
}

// The second save writes over an existing file, with a longer list than the first. Reading back
// exactly that list shows that nothing of the old content remains or is merged in.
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
  // Compared for equality, so any further permission bit for the group or for others fails the
  // test.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Two failures at different steps: first the temporary file cannot be created, then it exists but
// cannot be renamed into place.
TEST_F(StateFile, FailedWriteWarnsAndLeavesTheOldFile) {
  const std::string missing = (directory.path() / "no-such-directory" / "state.toml").string();
  std::string log;
  auto saved = save(missing, logins({{"alice", "sway"}}), log);
  ASSERT_FALSE(saved.has_value());
  // The logged error has to be the same text as the returned one, whatever follows the part that
  // is checked below.
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{"TS  WARN could not remember the login path=\"" + missing +
                                     "\" error=" + saved.error().message()});
  EXPECT_TRUE(saved.error().message().starts_with("creating a temporary file beside " + missing +
                                                  ": No such file or directory (os error 2)"));

  // A directory in the way of the rename: the temporary file goes, the old
  // content stays.
  const std::string blocked = (directory.path() / "blocked").string();
  // A rename cannot put a file in the place of a directory, so the save gets as far as its last
  // step and fails there.
  fs::create_directories(fs::path(blocked) / "inside");
  saved = save(blocked, logins({{"alice", "sway"}}), log);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().message().starts_with("renaming ")) << saved.error().message();
  // Only the directory itself is left, so the temporary file was removed after the failed rename.
  EXPECT_EQ(directory_entries(), std::vector<std::string>{"blocked"});
}

}  // namespace
}  // namespace orlune
