/*
 * Checks how account database lines become the people offered at login: who is listed, under which
 * name, in what order, with which picture candidates, and what is logged on the way. A shared
 * fixture gives each test a temporary directory; the test puts files there, runs discovery on
 * those paths and compares the returned users or the captured log. Files have to be in place
 * before the discovery call, and tests of log text install the logger before they capture standard
 * output. A parameterised fixture sets one doubtful line between two good ones, and the picture
 * cases pass the candidates on to the decoder's own search. The last fixture runs the greeter
 * binary itself with a replaced /etc/passwd.
 */
#include "users.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decoder/run.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

// A passwd file and an AccountsService tree in a temporary directory.
class UserDiscovery : public ::testing::Test {
 protected:
  // Builds the two paths without creating anything, so a test that writes no "accounts/..." file
  // runs against an absent AccountsService tree.
  UserDiscoveryPaths paths() const {
    return {.passwd = (root.path() / "passwd").string(),
            .accounts_service = (root.path() / "accounts").string()};
  }

  // Uses the default listing rules; a test that needs other limits calls discover_local_users
  // itself. Several tests call this more than once on the same directory and count on the new
  // passwd text replacing the old.
  std::vector<LocalUser> discover(std::string_view passwd) {
    root.write("passwd", passwd);
    return discover_local_users(paths());
  }

  // Keeps the order discovery returned, so a comparison with ElementsAre also checks the sorting.
  std::vector<std::string> usernames(std::string_view passwd) {
    std::vector<std::string> names;
    for (const auto& user : discover(passwd)) names.push_back(user.username);
    return names;
  }

  // GoogleTest makes a new fixture object for each test, so files do not carry over between tests.
  // Loops inside one test do share this directory.
  TempDir root;
};

struct LineCase {
  std::string line;
  bool accepted;
};

TEST_F(UserDiscovery, KeepsOrdinaryAccountsWithALoginShell) {
  // Each line differs from an acceptable one in the field under test. The id is decimal with at
  // most one plus sign and may have leading zeros: 4294967295 is the largest 32-bit value and
  // passes, one more fails, and 0x400 fails although it would be 1024. The refused shells end in
  // "/nologin" or "/false" with the slash, so a bare "nologin" passes. In the line ending
  // "/bin/false:/bin/sh" the seventh field is /bin/false, and the eighth cannot rescue it.
  const LineCase cases[] = {
      {"alice:x:1000:1000:Alice Liddell,Room 1,,:/home/alice:/bin/bash", true},
      // The user id: at least 1000, strictly an unsigned 32-bit number.
      {"u:x:999:100::/home/u:/bin/sh", false},
      {"u:x:0:0::/root:/bin/bash", false},
      {"u:x:+1000:100::/home/u:/bin/sh", true},
      {"u:x:0001000:100::/home/u:/bin/sh", true},
      {"u:x:65534:65534::/nonexistent:/bin/sh", true},
      {"u:x:4294967295:100::/home/u:/bin/sh", true},
      {"u:x:4294967296:100::/home/u:/bin/sh", false},
      {"u:x:99999999999999999999:100::/home/u:/bin/sh", false},
      {"u:x:1000 :100::/home/u:/bin/sh", false},
      {"u:x: 1000:100::/home/u:/bin/sh", false},
      {"u:x:-1:100::/home/u:/bin/sh", false},
      {"u:x::100::/home/u:/bin/sh", false},
      {"u:x:+:100::/home/u:/bin/sh", false},
      {"u:x:++1000:100::/home/u:/bin/sh", false},
      {"u:x:1e3:100::/home/u:/bin/sh", false},
      {"u:x:0x400:100::/home/u:/bin/sh", false},
      {"u:x:\uFF11\uFF10\uFF10\uFF10:100::/home/u:/bin/sh", false},  // full-width digits
      // The shell: trimmed, then a suffix test.
      {"u:x:1000:100::/home/u:/usr/sbin/nologin", false},
      {"u:x:1000:100::/home/u:/sbin/nologin", false},
      {"u:x:1000:100::/home/u:/bin/false", false},
      {"u:x:1000:100::/home/u:/bin/false ", false},
      {"u:x:1000:100::/home/u:\u00A0/bin/false\u3000", false},
      {"u:x:1000:100::/home/u:", false},
      {"u:x:1000:100::/home/u:   ", false},
      {"u:x:1000:100::/home/u:/bin/sh", true},
      {"u:x:1000:100::/home/u:  /bin/bash  ", true},
      {"u:x:1000:100::/home/u:nologin", true},
      {"u:x:1000:100::/home/u:false", true},
      {"u:x:1000:100::/home/u:/usr/bin/falsey", true},
      {"u:x:1000:100::/home/u:/bin/nologin.sh", true},
      // The field count: seven are needed, more are ignored.
      {"u:x:1000:100::/home/u", false},
      {"u:x:1000:100::/home/u:/bin/sh:extra", true},
      {"u:x:1000:100::/home/u:/bin/false:/bin/sh", false},
      {"u:x:1000:100::/home/u:/bin/sh::::", true},
      // No special treatment for other lines: they pass or fail by the rules
      // above, even a commented-out account.
      {"# comment", false},
      {"#u:x:1000:100::/home/u:/bin/sh", true},
      {"", false},
      {"+::::::", false},
  };
  for (const auto& c : cases) {
    // The file holds just this one line, so a list of one or none says whether it was accepted.
    // The line is added to the message because the loop has no other trace of which case failed.
    EXPECT_EQ(usernames(c.line + "\n").size(), c.accepted ? 1u : 0u) << c.line;
  }
}

// A name is kept as written, spaces and all; an empty one could not be
// sent to greetd and keeps its line from the list (HostileLines below).
TEST_F(UserDiscovery, TakesTheLoginNameAsWritten) {
  // The spaces survive here, while the display name and the shell are trimmed: greetd has to get
  // the same name the database holds.
  EXPECT_THAT(usernames(" bob :x:1000:100::/home/bob:/bin/sh\n"), ElementsAre(" bob "));
  EXPECT_THAT(usernames(":x:1000:100::/home/nobody:/bin/sh\n"), IsEmpty());
}

TEST_F(UserDiscovery, DisplayNameIsTheFirstGecosItemOrTheLoginName) {
  // The field is cut at the first comma, then trimmed, and an empty result falls back to the login
  // name. " ,Room 1" gives " ", then nothing, then "bob"; "A, B" gives "A". Trimming covers
  // Unicode spaces too, as the case with U+00A0 and U+3000 shows.
  const struct {
    std::string gecos;
    std::string display_name;
  } cases[] = {
      {"Alice Liddell,Room 1,,", "Alice Liddell"},
      {"Alice", "Alice"},
      {"   Bob   ", "Bob"},
      {"\u00A0Zo\u00EB\u3000,Office", "Zo\u00EB"},
      {"", "bob"},
      {"   ", "bob"},
      {",Room 1", "bob"},
      {" ,Room 1", "bob"},
      {"A, B", "A"},
  };
  for (const auto& c : cases) {
    auto users = discover("bob:x:1000:100:" + c.gecos + ":/home/bob:/bin/sh\n");
    // Has to be an ASSERT: front() on an empty vector is undefined, and a failed EXPECT would go
    // on to call it.
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users.front().display_name, c.display_name) << c.gecos;
    EXPECT_EQ(users.front().username, "bob");
  }
}

TEST_F(UserDiscovery, CrlfLinesReadLikeLfLines) {
  const std::string lf =
      "root:x:0:0:root:/root:/bin/bash\n"
      "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n"
      "bob:x:1001:1001:Bob:/home/bob:/bin/zsh";  // no final line feed
  std::string crlf;
  // Puts a carriage return before each line feed. The last line has no line feed and so gets no
  // carriage return, which leaves both texts ending in an unterminated line.
  for (char c : lf) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  auto from_lf = discover(lf);
  auto from_crlf = discover(crlf);
  // Two of the three lines count, since root has user id 0. Both sizes are asserted first because
  // the loop below indexes both lists up to 2.
  ASSERT_EQ(from_lf.size(), 2u);
  ASSERT_EQ(from_crlf.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(from_crlf.at(i).username, from_lf.at(i).username);
    EXPECT_EQ(from_crlf.at(i).display_name, from_lf.at(i).display_name);
  }
  // "Bob" sorts after "Alice", so finding bob at the back shows that the last line is read
  // although no line feed ends it.
  EXPECT_EQ(from_lf.back().username, "bob");
}

TEST_F(UserDiscovery, SortsByDisplayNameBytesAndKeepsPasswdOrderForTies) {
  const std::string passwd =
      "adam:x:1000:100:adam:/home/adam:/bin/sh\n"
      "admin2:x:1001:100:Admin:/home/admin2:/bin/sh\n"
      "zoe:x:1002:100:Zoe:/home/zoe:/bin/sh\n"
      "admin1:x:1003:100:Admin:/home/admin1:/bin/sh\n"
      "ad:x:1004:100:Ad:/home/ad:/bin/sh\n"
      "eve:x:1005:100:\u00C9ve:/home/eve:/bin/sh\n"
      "admin2:x:1006:100:Admin:/home/admin2b:/bin/sh\n";
  // Upper case before lower case, a prefix before its extensions, non-ASCII
  // after ASCII; the three "Admin" entries (one name twice) stay in order.
  EXPECT_THAT(usernames(passwd),
              ElementsAre("ad", "admin2", "admin1", "admin2", "zoe", "adam", "eve"));
}

// Service and kiosk accounts can have a high user id and a real shell:
// [users] hidden, min_uid and max_uid keep them out of the list.
TEST_F(UserDiscovery, ListsOnlyTheUserIdRangeAndNoHiddenName) {
  // One file serves all the cases, which differ in the listing rules alone. Display names equal
  // login names, so the expected lists are alphabetical. "quiet" has an id within several of the
  // ranges but a nologin shell, so it appears in no expected list.
  root.write("passwd",
             "root:x:0:0:root:/root:/bin/bash\n"
             "svc:x:999:999:svc:/srv:/bin/sh\n"
             "alice:x:1000:1000:alice:/home/alice:/bin/bash\n"
             "guest:x:1001:1001:guest:/home/guest:/bin/bash\n"
             "ansible:x:1500:1500:ansible:/home/ansible:/bin/sh\n"
             "quiet:x:2000:2000:quiet:/home/quiet:/usr/sbin/nologin\n"
             "edge:x:60000:60000:edge:/home/edge:/bin/sh\n"
             "nobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n"
             "top:x:4294967295:100:top:/home/top:/bin/sh\n");
  struct Case {
    const char* name;
    ListedAccounts listed;
    std::vector<std::string> usernames;
  };
  // The defaults drop svc at 999 and keep top at 4294967295, so the lower limit is 1000 and there
  // is no smaller upper one. With 1001 to 1500, guest (1001) and ansible (1500) sit exactly on the
  // limits and stay, while alice (1000) goes. A minimum of 0 lets root in: no separate rule bars
  // it. Hiding "quiet" and "root" under the default range changes nothing, as they are unlisted
  // already.
  const Case cases[] = {
      {"defaults", {}, {"alice", "ansible", "edge", "guest", "nobody", "top"}},
      {"hidden_names", {.hidden = {"guest", "ansible"}}, {"alice", "edge", "nobody", "top"}},
      // Exact names only: no case folding, no prefixes, no trimming.
      {"hidden_names_match_exactly",
       {.hidden = {"Guest", "ansibl", " alice", "quiet", "root"}},
       {"alice", "ansible", "edge", "guest", "nobody", "top"}},
      {"debian_range", {.max_uid = 60000}, {"alice", "ansible", "edge", "guest"}},
      {"bounds_are_inclusive", {.min_uid = 1001, .max_uid = 1500}, {"ansible", "guest"}},
      {"one_user_id", {.min_uid = 1000, .max_uid = 1000}, {"alice"}},
      {"from_zero", {.min_uid = 0, .max_uid = 999}, {"root", "svc"}},
      {"up_to_the_last_id", {.min_uid = 4294967295u}, {"top"}},
      {"range_and_hidden",
       {.min_uid = 0, .max_uid = 60000, .hidden = {"root", "guest"}},
       {"alice", "ansible", "edge", "svc"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const auto& user : discover_local_users(paths(), c.listed)) names.push_back(user.username);
    EXPECT_EQ(names, c.usernames) << c.name;
  }
}

TEST_F(UserDiscovery, FileWithoutQualifyingLinesGivesAnEmptyListAndCountZero) {
  // The logger comes first and the capture surrounds the discovery call alone, so the captured
  // text holds just what discovery wrote.
  log::install(log::Filter::default_filter(), false);
  ::testing::internal::CaptureStdout();
  auto users =
      discover("root:x:0:0:root:/root:/bin/bash\nnobody:x:65534:65534::/:/usr/sbin/nologin\n");
  const auto lines = testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
  EXPECT_THAT(users, IsEmpty());
  // Exactly one line is expected: accounts ruled out by their id (root) or shell (nobody) are well
  // formed and bring no warning.
  EXPECT_THAT(lines, ElementsAre("TS  INFO local login users discovered count=0"));
}

TEST_F(UserDiscovery, LogsTheCountOfTheReturnedList) {
  log::install(log::Filter::default_filter(), false);
  ::testing::internal::CaptureStdout();
  // The third account has id 5, so the count must be 2, the size of the list, and not 3, the
  // number of lines read.
  auto users = discover(
      "a:x:1000:100::/home/a:/bin/sh\nb:x:1001:100::/home/b:/bin/sh\nc:x:5:100::/:/bin/sh\n");
  const auto lines = testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(users.size(), 2u);
  EXPECT_THAT(lines, ElementsAre("TS  INFO local login users discovered count=2"));
}

// What discovery makes of a line that a user, an older system or a slip
// put in the account database, between two sound accounts: the line keeps
// its account when its name is sound, and is otherwise skipped with one
// WARN naming its line number and never its content.
struct HostileLine {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // A std::string rather than a C string, because one case holds a NUL byte in the middle of the
  // login name.
  std::string line;
  // The account it keeps: login name and display name; absent: skipped.
  std::optional<std::pair<std::string, std::string>> account;
  // Why it is skipped.
  std::string reason = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HostileLine. Without it a failure would print the struct as a dump of bytes instead of the
// case's name.
void PrintTo(const HostileLine& hostile, std::ostream* out) { *out << hostile.name; }

// Adds the parameter through WithParamInterface, since TestWithParam derives from ::testing::Test
// as well and would give the class that base twice.
class HostileLines : public UserDiscovery, public ::testing::WithParamInterface<HostileLine> {
 protected:
  // Runs once before the first case, so the logger is in place before any case starts its capture.
  static void SetUpTestSuite() { log::install(log::Filter::default_filter(), false); }
};

// Compared with the log word for word, so a change to the message in the program has to be made
// here too.
constexpr std::string_view kNameReason =
    "the login name is empty, not UTF-8 or holds a control character";

TEST_P(HostileLines, KeepTheirAccountOrAreSkippedWithOneWarning) {
  const HostileLine& c = GetParam();
  ::testing::internal::CaptureStdout();
  // The case's line is the second of three, which is where "line=2" in the expected warning comes
  // from. Finding zoe afterwards shows that reading goes on past a bad line.
  const auto users = discover("alice:x:1000:100:Alice:/home/alice:/bin/sh\n" + c.line +
                              "\nzoe:x:1002:100:Zoe:/home/zoe:/bin/sh\n");
  const std::string log = ::testing::internal::GetCapturedStdout();
  std::vector<std::pair<std::string, std::string>> accounts;
  for (const LocalUser& user : users) {
    accounts.emplace_back(user.username, user.display_name);
    // Everything shown or sent to greetd is text.
    EXPECT_TRUE(text::is_valid_utf8(user.username) && text::is_valid_utf8(user.display_name));
  }
  // Compared without regard to order because a display name decides where its account sorts: one
  // starting with U+202E has 0xE2 as its first byte and comes after "Zoe", while "Bob" falls
  // between the other two.
  std::vector<std::pair<std::string, std::string>> expected = {{"alice", "Alice"}};
  if (c.account) expected.push_back(*c.account);
  expected.emplace_back("zoe", "Zoe");
  EXPECT_THAT(accounts, ::testing::UnorderedElementsAreArray(expected));

  std::vector<std::string> lines = {};
  // Three outcomes meet here. An account that is kept gives no warning, even if bytes of its full
  // name were replaced. A skipped line with a reason gives one. A skipped line without a reason,
  // such as a blank line or a system account, is passed over silently.
  if (!c.account && !c.reason.empty()) {
    lines.push_back("TS  WARN skipping a malformed account line path=\"" + paths().passwd +
                    "\" line=2 reason=" + c.reason);
  }
  // The count follows the warnings and is 3 when the line keeps its account, otherwise 2.
  lines.push_back(fmt::format("TS  INFO local login users discovered count={}", expected.size()));
  EXPECT_EQ(testing::normalised_log_lines(log), lines);
}

// A stray byte in the full name turns into U+FFFD, one for each byte, but in the login name it
// costs the line its account. Mind the escapes when adding cases: "\x" takes in all hex digits
// that follow, so the literal after "\xed" is split before the "a", and "\xf6\x62" spells the
// letter b as an escape. The NUL case needs the s suffix, or the string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileLines,
    ::testing::Values(
        // chfn lets a user write any byte into the room number field.
        HostileLine{"latin1_room_number", "bob:x:1001:100:Bob,Caf\xe9 3:/home/bob:/bin/sh",
                    std::pair("bob", "Bob")},
        HostileLine{"latin1_full_name",
                    "bob:x:1001:100:Jos\xe9 Mar\xed"
                    "a:/home/bob:/bin/sh",
                    std::pair("bob", "Jos\uFFFD Mar\uFFFDa")},
        HostileLine{"stray_bytes_in_home_and_shell",
                    "bob:x:1001:100:Bob:/home/b\xf6\x62:/bin/sh\xff", std::pair("bob", "Bob")},
        HostileLine{"a_right_to_left_override_is_text",
                    "bob:x:1001:100:\u202e\x42ob:/home/bob:/bin/sh",
                    std::pair("bob", "\u202e\x42ob")},
        HostileLine{"latin1_login_name", "j\xf6rg:x:1001:100:J:/home/j:/bin/sh", std::nullopt,
                    std::string(kNameReason)},
        HostileLine{"empty_login_name", ":x:1001:100:Nobody:/home/n:/bin/sh", std::nullopt,
                    std::string(kNameReason)},
        HostileLine{"tab_in_the_name", "b\tb:x:1001:100:B:/home/b:/bin/sh", std::nullopt,
                    std::string(kNameReason)},
        HostileLine{"escape_in_the_name", "b\x1b[31m:x:1001:100:B:/home/b:/bin/sh", std::nullopt,
                    std::string(kNameReason)},
        HostileLine{"del_in_the_name", "b\x7f:x:1001:100:B:/home/b:/bin/sh", std::nullopt,
                    std::string(kNameReason)},
        HostileLine{"c1_control_in_the_name", "b\u0085:x:1001:100:B:/home/b:/bin/sh", std::nullopt,
                    std::string(kNameReason)},
        HostileLine{"nul_in_the_name", "b\0b:x:1001:100:B:/home/b:/bin/sh"s, std::nullopt,
                    std::string(kNameReason)},
        HostileLine{"fewer_fields", "bob:x:1001:100:Bob:/home/bob", std::nullopt,
                    "fewer than seven fields"},
        HostileLine{"no_colon_at_all", "\xff\xfe garbage \x01", std::nullopt,
                    "fewer than seven fields"},
        HostileLine{"a_comment", "# managed by hand", std::nullopt, "fewer than seven fields"},
        HostileLine{"user_id_not_a_number", "bob:x:1o01:100:Bob:/home/bob:/bin/sh", std::nullopt,
                    "the user id is not a number from 0 to 4294967295"},
        HostileLine{"user_id_beyond_32_bits", "bob:x:4294967296:100:Bob:/home/bob:/bin/sh",
                    std::nullopt, "the user id is not a number from 0 to 4294967295"},
        // Nothing to warn of.
        HostileLine{"blank_line", "  \t", std::nullopt},
        HostileLine{"system_account", "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin",
                    std::nullopt}),
    [](const auto& instance) { return std::string(instance.param.name); });

// The places of a picture keep a home directory's bytes as they are: the
// path names the directory, whatever its encoding.
TEST_F(UserDiscovery, HomeDirectoryKeepsItsBytes) {
  const auto users = discover("bob:x:1000:100:Bob:/home/b\xf6\x62:/bin/sh\n");
  ASSERT_EQ(users.size(), 1u);
  // Guards front() below, which needs at least one candidate. The home directory's .face is
  // expected first, and its 0xF6 byte has to come through unchanged, not as U+FFFD like in a
  // display name.
  ASSERT_FALSE(users.front().avatar.paths.empty());
  EXPECT_EQ(users.front().avatar.paths.front(), "/home/b\xf6\x62/.face");
}

// An account database that cannot be read lists nobody, with one WARN: the
// form then offers the typed name, so nobody is locked out.
TEST_F(UserDiscovery, UnreadablePasswdListsNobodyWithOneWarning) {
  log::install(log::Filter::default_filter(), false);
  const struct {
    std::string label;
    // Prepares what stands at the passwd path. The "missing" case does nothing, which leaves no
    // file there.
    std::function<void(const TempDir&)> make_passwd;
    std::string error;
  } cases[] = {
      {"missing", [](const TempDir&) {}, "No such file or directory (os error 2)"},
      {"directory", [](const TempDir& d) { fs::create_directory(d.path() / "passwd"); },
       "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    // A directory for each case, so that what one case puts at the passwd path cannot be met by
    // another.
    TempDir directory;
    c.make_passwd(directory);
    UserDiscoveryPaths fixture{.passwd = (directory.path() / "passwd").string(),
                               .accounts_service = (directory.path() / "accounts").string()};
    ::testing::internal::CaptureStdout();
    const auto users = discover_local_users(fixture);
    const auto lines = testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
    EXPECT_THAT(users, IsEmpty()) << c.label;
    // A single expected line also rules out the count message: a database that cannot be read is
    // not reported as one with count=0.
    EXPECT_THAT(lines, ElementsAre("TS  WARN could not read the account database, listing nobody "
                                   "path=\"" +
                                   fixture.passwd + "\" error=" + c.error))
        << c.label;
  }
}

// The tree one picture case works in: a home directory and the
// AccountsService icon and account directories.
struct PictureTree {
  fs::path home;
  fs::path icons;
  fs::path accounts;
  // A reference, so the TempDir has to outlive the tree; the loop below declares the directory
  // first.
  const TempDir& root;

  // Creates a file and returns its path, ready for a link target or an Icon= line. The content is
  // not a real image, which is enough because the search looks for a readable regular file and
  // decodes nothing.
  std::string file(const std::string& relative) const { return root.write(relative, "picture"); }
};

// The picture that the decoder would find among the candidates, as it
// looks for it: the first that is a readable regular file.
std::optional<std::string> picture_found(const AvatarCandidates& avatar) {
  // Both limits are 1 << 20, or 1048576, far above the few bytes these tests write, so size does
  // not decide a case.
  const decoder::DecodeRequest request{
      .limits = decoder::PictureLimits{.max_file_bytes = 1 << 20, .max_pixels = 1 << 20},
      .fit = {},
      .formats = {},
      .searched = avatar.searched,
      .candidates = avatar.paths};
  // A hit carries the index of the candidate, not its path, so it is looked up in the same list
  // that was sent. Whatever else the search answers counts as no picture.
  auto found = decoder::find_picture(request);
  if (auto* picture = std::get_if<decoder::FoundPicture>(&found)) {
    return avatar.paths.at(picture->candidate);
  }
  return std::nullopt;
}

struct PictureCase {
  std::string label;
  std::string username;
  // Runs before discovery and creates whatever files, links or directories the case needs.
  std::function<void(const PictureTree&)> setup;
  // The expected avatar, built from the tree; nullopt for none.
  std::function<std::optional<std::string>(const PictureTree&)> avatar;
  // "home/" tests a trailing slash. An empty value becomes an empty passwd field, not the
  // temporary root.
  std::string home_field = "home";  // relative to the temporary root; "" for an empty field
};

TEST_F(UserDiscovery, PictureIsTheFirstReadableCandidate) {
  const auto none = [](const PictureTree&) -> std::optional<std::string> { return std::nullopt; };
  const auto face = [](const PictureTree& t) -> std::optional<std::string> {
    return (t.home / ".face").string();
  };
  const auto icon = [](const PictureTree& t) -> std::optional<std::string> {
    return (t.icons / "bob").string();
  };
  // 32 and 33 bytes lie on either side of the longest login name that still gets a .face. The
  // AccountsService icon has no such limit, so the longer name finds its icon although a .face
  // exists as well.
  const std::string long_name(33, 'l');
  const std::string name_of_32(32, 'n');

  const std::vector<PictureCase> cases = {
      {"nothing there", "bob", [](const PictureTree&) {}, none},
      {"home .face", "bob", [](const PictureTree& t) { t.file("home/.face"); }, face},
      {"home .face before the icon", "bob",
       [](const PictureTree& t) {
         t.file("home/.face");
         t.file("accounts/icons/bob");
       },
       face},
      {"good symbolic link as .face", "bob",
       [](const PictureTree& t) {
         // The home directory is not there until a case makes it, and a symbolic link needs its
         // parent directory to exist.
         fs::create_directories(t.home);
         fs::create_symlink(t.file("pictures/me.png"), t.home / ".face");
       },
       face},
      {".face directory falls through to the icon", "bob",
       [](const PictureTree& t) {
         fs::create_directories(t.home / ".face");
         t.file("accounts/icons/bob");
       },
       icon},
      {"dangling .face falls through to the icon", "bob",
       [](const PictureTree& t) {
         fs::create_directories(t.home);
         fs::create_symlink(t.home / "gone.png", t.home / ".face");
         t.file("accounts/icons/bob");
       },
       icon},
      {"empty home field skips .face", "bob",
       [](const PictureTree& t) { t.file("accounts/icons/bob"); }, icon, ""},
      {"home with a trailing slash", "bob", [](const PictureTree& t) { t.file("home/.face"); },
       face, "home/"},
      {"name of 32 bytes gets .face", name_of_32,
       [](const PictureTree& t) { t.file("home/.face"); }, face},
      {"name of 33 bytes gets no .face but its icon", long_name,
       [long_name](const PictureTree& t) {
         t.file("home/.face");
         t.file("accounts/icons/" + long_name);
       },
       [long_name](const PictureTree& t) -> std::optional<std::string> {
         return (t.icons / long_name).string();
       }},
      {"name with other non-ASCII gets .face", "b\u00E9",
       [](const PictureTree& t) { t.file("home/.face"); }, face},
      {"name '.' gets no .face", ".", [](const PictureTree& t) { t.file("home/.face"); }, none},
      {"name '..' gets no .face", "..", [](const PictureTree& t) { t.file("home/.face"); }, none},
      {"icon that is a directory falls through", "bob",
       [](const PictureTree& t) { fs::create_directories(t.icons / "bob"); }, none},
      {"account file Icon= line", "bob",
       [](const PictureTree& t) {
         t.root.write("accounts/users/bob", "[User]\nIcon=" + t.file("pictures/bob.png") + "\n");
       },
       [](const PictureTree& t) -> std::optional<std::string> {
         return (t.root.path() / "pictures/bob.png").string();
       }},
      {"icon file before the account file", "bob",
       [](const PictureTree& t) {
         t.file("accounts/icons/bob");
         t.root.write("accounts/users/bob", "Icon=" + t.file("pictures/bob.png") + "\n");
       },
       icon},
      {"first Icon= line missing, second exists", "bob",
       [](const PictureTree& t) {
         // The first line names a file that is not there and the third one that is, so the answer
         // must be the first that can be read, neither the first nor the last listed. The CRLF
         // endings and the blanks around the second path have to be trimmed, or that path would
         // match no file.
         t.root.write("accounts/users/bob",
                      "[User]\r\nIcon=" + (t.root.path() / "gone.png").string() +
                          "\r\nIcon=  " + t.file("pictures/second.png") +
                          " \t\r\nIcon=" + t.file("pictures/third.png") + "\r\n");
       },
       [](const PictureTree& t) -> std::optional<std::string> {
         return (t.root.path() / "pictures/second.png").string();
       }},
      {"blank Icon= then one in another section", "bob",
       [](const PictureTree& t) {
         // The blank value is skipped, and the line under [Other] still counts: section headers
         // play no part.
         t.root.write("accounts/users/bob",
                      "[User]\nIcon=   \n[Other]\nIcon=" + t.file("pictures/x.png"));
       },
       [](const PictureTree& t) -> std::optional<std::string> {
         return (t.root.path() / "pictures/x.png").string();
       }},
      {"only near-miss Icon lines", "bob",
       [](const PictureTree& t) {
         // The picture exists, so nothing but the spelling of the key can keep it from being
         // found: it must be "Icon=" at the start of the line, in that case and without a space
         // before the equals sign.
         const std::string picture = t.file("pictures/x.png");
         t.root.write("accounts/users/bob", "icon=" + picture + "\n Icon=" + picture +
                                                "\nIcon =" + picture + "\nICON=" + picture + "\n");
       },
       none},
      {"account file not UTF-8", "bob",
       [](const PictureTree& t) {
         // The Icon= line is sound by itself, but one invalid byte later on makes the whole
         // account file count for nothing.
         t.root.write("accounts/users/bob", "Icon=" + t.file("pictures/x.png") + "\n\xFF\n");
       },
       none},
      {"account file Icon= naming a directory", "bob",
       [](const PictureTree& t) {
         fs::create_directories(t.root.path() / "pictures");
         t.root.write("accounts/users/bob", "Icon=" + (t.root.path() / "pictures").string());
       },
       none},
      // A name that is not one path component could only find a file outside
      // the AccountsService directories.
      {"name with a slash looks in no subdirectory", "sub/bob",
       [](const PictureTree& t) {
         // Both files exist where plain joining of directory and name would lead, so finding none
         // shows that neither place was tried.
         t.file("accounts/icons/sub/bob");
         t.root.write("accounts/users/sub/bob", "Icon=" + t.file("pictures/x.png"));
       },
       none},
  };

  for (const auto& c : cases) {
    TempDir tree_root;
    PictureTree tree{tree_root.path() / "home", tree_root.path() / "accounts/icons",
                     tree_root.path() / "accounts/users", tree_root};
    // The files must exist before discovery, which reads the Icon= lines of the account file, and
    // before the search, which looks at the candidates themselves.
    c.setup(tree);
    const std::string home = c.home_field.empty() ? "" : (tree_root.path() / c.home_field).string();
    tree_root.write("passwd", c.username + ":x:1000:100:Bob:" + home + ":/bin/sh\n");
    auto users =
        discover_local_users({.passwd = (tree_root.path() / "passwd").string(),
                              .accounts_service = (tree_root.path() / "accounts").string()});
    // Names such as ".", ".." and "sub/bob" pass this too: an unsuitable name costs the account
    // its picture, not its place in the list.
    ASSERT_EQ(users.size(), 1u) << c.label;
    EXPECT_EQ(picture_found(users.front().avatar), c.avatar(tree)) << c.label;
  }
}

// Discovery only names the places: it looks at no home directory, so a
// home that does not exist (or never answers) still has its .face listed.
TEST_F(UserDiscovery, ListsThePlacesOfAPictureWithoutLookingAtThem) {
  // The account file is read during discovery, but the two pictures it names are not created.
  root.write("accounts/users/bob", "[User]\nIcon=/home/bob/me.png\nIcon=/pictures/bob.png\n");
  auto users = discover("bob:x:1000:100:Bob:/nonexistent/bob:/bin/sh\n");
  ASSERT_EQ(users.size(), 1u);
  const AvatarCandidates& avatar = users.front().avatar;
  EXPECT_TRUE(avatar.searched);
  // The order is the precedence, since the decoder takes the first usable entry: .face, then the
  // icon file, then the Icon= lines as they stand in the account file.
  EXPECT_THAT(avatar.paths,
              ElementsAre("/nonexistent/bob/.face", (root.path() / "accounts/icons/bob").string(),
                          "/home/bob/me.png", "/pictures/bob.png"));
}

// Every login name of the database, listed or not, so that a name that
// logged in here can be told to be a local one or a directory's.
TEST_F(UserDiscovery, KnowsEveryLoginNameBesidesTheListedOnes) {
  root.write("passwd",
             "root:x:0:0:root:/root:/bin/bash\n"
             "zoe:x:1001:100:Zoe:/home/zoe:/bin/sh\n"
             "daemon:x:1:1::/:/usr/sbin/nologin\n"
             "broken line\n"
             "alice:x:1000:100:Alice:/home/alice:/bin/sh\n");
  const LocalAccounts accounts = discover_local_accounts(paths());
  // The names come back sorted, not in file order, and include root and daemon, which the listing
  // rules refuse. "broken line" has too few fields to yield a name.
  EXPECT_THAT(accounts.names, ElementsAre("alice", "daemon", "root", "zoe"));
  ASSERT_EQ(accounts.listed.size(), 2u);
  EXPECT_EQ(accounts.listed[0].username, "alice");
}

// An account the directory gives is listed as a local one would be.
TEST_F(UserDiscovery, ADirectoryAccountIsListedAsALocalOneWouldBe) {
  root.write("accounts/users/carol", "[User]\nIcon=/pictures/carol.png\n");
  const ListedAccounts listed{.min_uid = 1000, .max_uid = 70000, .hidden = {"guest"}};
  // Handed over directly, with no passwd file written in this test; the paths serve just to find
  // the AccountsService files.
  const AccountEntry carol{.username = "carol",
                           .uid = 5001,
                           .gecos = "Carol Directory,Lab 2,,",
                           .home = "/net/home/carol",
                           .shell = "/bin/bash"};
  auto user = listed_user_from(carol, paths(), listed);
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->username, "carol");
  EXPECT_EQ(user->display_name, "Carol Directory");
  EXPECT_TRUE(user->avatar.searched);
  EXPECT_THAT(user->avatar.paths,
              ElementsAre("/net/home/carol/.face", (root.path() / "accounts/icons/carol").string(),
                          "/pictures/carol.png"));
  // No GECOS: the login name.
  AccountEntry bare = carol;
  bare.gecos = "";
  EXPECT_EQ(listed_user_from(bare, paths(), listed)->display_name, "carol");

  struct Unlisted {
    const char* why;
    AccountEntry entry;
  };
  // Each entry breaks one rule and meets the others: 999 and 70001 lie one outside the range 1000
  // to 70000, ftp has an id in range but a nologin shell, and guest fails by name alone.
  const Unlisted unlisted[] = {
      {"below min_uid", {"svc", 999, "", "/", "/bin/sh"}},
      {"above max_uid", {"far", 70001, "", "/", "/bin/sh"}},
      {"no login shell", {"ftp", 5002, "", "/", "/usr/sbin/nologin"}},
      {"hidden", {"guest", 5003, "", "/", "/bin/sh"}},
  };
  for (const Unlisted& c : unlisted) {
    EXPECT_FALSE(listed_user_from(c.entry, paths(), listed).has_value()) << c.why;
  }
}

// Before its lookup a recent name has only what needs no home.
TEST_F(UserDiscovery, BeforeItsLookupANameShowsItselfAndAccountsServicesPicture) {
  const LocalUser user = user_before_lookup("carol", paths());
  EXPECT_EQ(user.username, "carol");
  EXPECT_EQ(user.display_name, "carol");
  // Without a home directory there is no .face to name. The icon path is given although no such
  // file exists here.
  EXPECT_THAT(user.avatar.paths, ElementsAre((root.path() / "accounts/icons/carol").string()));
}

// The real binary in a private mount namespace with a fixture /etc/passwd.
// Without a display GTK ends the process after discovery.
class UserDiscoveryBinary : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp also keeps the test body from running, so the sandbox is not started
  // without root.
  void SetUp() override {
    if (!testing::running_as_root()) GTEST_SKIP() << "needs root for a private mount namespace";
  }

  testing::ProcessResult run_with_passwd(const std::string& fixture) {
    const std::string data = std::string(ORLUNE_SOURCE_DIR "/tests/data/discovery/");
    testing::ProcessOptions options;
    options.environment = {"DISPLAY", "WAYLAND_DISPLAY", "ORLUNE_LOG", "GREETD_SOCK", "NO_COLOR=1"};
    // Configuration, AccountsService data and session directories are replaced or removed along
    // with /etc/passwd, so the log does not depend on the machine that runs the test. What follows
    // "--" is the command to run. The callers do not check the exit status, as the process is
    // expected to end for want of a display.
    return testing::run_process(
        {testing::sandbox_script(), "--put", "/etc/passwd", data + fixture, "--remove",
         "/etc/orlune", "--remove", "/var/lib/AccountsService", "--put",
         "/usr/share/wayland-sessions", data + "sessions-usr", "--remove",
         "/usr/local/share/wayland-sessions", "--", testing::greeter_binary()},
        options);
  }
};

TEST_F(UserDiscoveryBinary, LogsTheCountOfLoginUsers) {
  const auto result = run_with_passwd("passwd");
  const auto lines = testing::normalised_log_lines(result.standard_output);
  // Contains rather than an exact list, because the greeter logs other steps around this one. The
  // count of 3 belongs to the "passwd" fixture and changes with it.
  EXPECT_THAT(lines, ::testing::Contains("TS  INFO local login users discovered count=3"))
      << result.standard_output << result.standard_error;
}

// One byte that is not UTF-8 and two broken lines: the greeter starts
// anyway, lists the sound accounts and says which lines it skipped.
TEST_F(UserDiscoveryBinary, StrayBytesAndBrokenLinesKeepTheStartGoing) {
  const auto result = run_with_passwd("passwd-invalid-utf8");
  EXPECT_EQ(result.standard_error.find("Error:"), std::string::npos) << result.standard_error;
  const auto lines = testing::normalised_log_lines(result.standard_output);
  // Must stop the test when it fails: begin() + 4 below would point past the end of a shorter
  // list.
  ASSERT_GE(lines.size(), 4u) << result.standard_output;
  EXPECT_THAT(std::vector(lines.begin(), lines.begin() + 4),
              ElementsAre("TS  INFO configuration not found, using defaults "
                          "path=\"/etc/orlune/greeter.toml\"",
                          "TS  WARN skipping a malformed account line path=\"/etc/passwd\" "
                          "line=3 reason=fewer than seven fields",
                          "TS  WARN skipping a malformed account line path=\"/etc/passwd\" "
                          "line=4 reason=the user id is not a number from 0 to 4294967295",
                          "TS  INFO local login users discovered count=2"))
      << result.standard_output;
  // The session discovery that follows shows the start went on.
  EXPECT_THAT(lines, ::testing::Contains("TS  INFO wayland sessions discovered count=1"));
}

}  // namespace
}  // namespace orlune
