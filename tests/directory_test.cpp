// The account lookup: its answers as lines, and runs of the real program
// against the real name service, with a directory that is there, one whose
// files are missing and one that never answers (libnss-extrausers in a
// private mount namespace), and of programs that misbehave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "directory/client.hpp"
#include "directory/protocol.hpp"
#include "support/blocking_file_system.hpp"
#include "support/process.hpp"

namespace orlune::directory {

// A reply reads as its line in a failure.
void PrintTo(const NamedReply& reply, std::ostream* out) { *out << encode_reply(reply); }

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

NamedReply found(std::string user, std::uint32_t uid, std::string gecos, std::string home,
                 std::string shell = "/bin/bash") {
  AccountEntry entry{user, uid, std::move(gecos), std::move(home), std::move(shell)};
  return {std::move(user), reply::Found{std::move(entry)}};
}
NamedReply unknown(std::string user) { return {std::move(user), reply::Unknown{}}; }
NamedReply failed(std::string user, std::string reason) {
  return {std::move(user), reply::Failed{std::move(reason)}};
}

TEST(LookupReplies, EveryByteOfAFieldComesThrough) {
  const std::vector<NamedReply> replies = {
      found("carol", 5001, "Carol Directory,Lab 2,,", "/net/home/carol"),
      found("odd", 4294967295u, "tab\there\\nnot a line feed\\", "/home/new\nline", ""),
      unknown("dave"),
      failed("erin", "No such file or directory (os error 2)"),
  };
  for (const NamedReply& reply : replies) {
    const std::string line = encode_reply(reply);
    ASSERT_TRUE(line.ends_with('\n'));
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(parse_reply(std::string_view(line).substr(0, line.size() - 1)), reply) << line;
  }
}

TEST(LookupReplies, RefusesWhatIsNotAReply) {
  for (const char* line : {"", "found", "unknown\t", "unknown\tdave\textra", "failed\terin",
                           "found\tcarol\t-1\t\t/\t/bin/sh", "found\tcarol\t12x\t\t/\t/bin/sh",
                           "found\tcarol\t4294967296\t\t/\t/bin/sh", "found\tcarol\t1\t\t/",
                           "gone\tdave", "unknown\tda\\qve", "unknown\tdave\\"}) {
    EXPECT_FALSE(parse_reply(line).has_value()) << line;
  }
}

// A program of the test's own in place of the lookup.
std::string script(const testing::TempDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir.write(name, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

TEST(LookupRuns, AProgramThatFailsGivesEveryNameWithoutAnAnswerItsReason) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::string program;
    std::vector<NamedReply> replies;
  };
  const std::vector<Case> cases = {
      {"not_there",
       (dir.path() / "missing").string(),
       {failed("carol", "lookup could not be started: No such file or directory (os error 2)")}},
      {"crashes_after_one_answer",
       script(dir, "crash", "printf 'unknown\\tcarol\\n'; kill -SEGV $$\n"),
       {unknown("carol"), failed("dave", "lookup killed by SIGSEGV")}},
      {"exits_with_a_status",
       script(dir, "status", "exit 4\n"),
       {failed("carol", "lookup exited with status 4")}},
      {"answers_one_then_hangs",
       script(dir, "hang",
              "printf 'found\\tcarol\\t5001\\tCarol\\t/home/carol\\t/bin/sh\\n'\n"
              "exec sleep 60\n"),
       {found("carol", 5001, "Carol", "/home/carol", "/bin/sh"), failed("dave", "timed out")}},
      // Lines that are no replies, and a reply for a name not asked about,
      // count for nothing.
      {"talks_nonsense",
       script(dir, "nonsense", "printf 'hello\\nunknown\\tmallory\\nunknown\\tdave\\n'\n"),
       {failed("carol", "no answer"), unknown("dave")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (const NamedReply& reply : c.replies) names.push_back(reply.username);
    EXPECT_EQ(look_up_accounts(c.program, names, std::chrono::milliseconds(500)), c.replies);
  }
  EXPECT_TRUE(look_up_accounts(cases[0].program, {}).empty());
}

#define SKIP_UNLESS_ROOT()                                                     \
  if (!testing::running_as_root()) {                                           \
    GTEST_SKIP() << "needs root: the name service is set up with sandbox-run"; \
  }

// The real lookup program inside a mount namespace whose name service reads
// /etc/passwd, then libnss-extrausers' files from `directory`.
class RealNameService : public ::testing::Test {
 protected:
  std::string lookup_in(const std::filesystem::path& directory) {
    const auto nsswitch = dir.write("nsswitch.conf", "passwd: files extrausers\ngroup: files\n");
    return script(dir, "lookup",
                  "exec " + testing::sandbox_script() + " --put /etc/nsswitch.conf " +
                      nsswitch.string() + " --bind /var/lib/extrausers " + directory.string() +
                      " -- " + account_lookup_program() + " \"$@\"\n");
  }

  testing::TempDir dir;
};

TEST_F(RealNameService, KnowsTheDirectorysAccountsAndSaysWhichItDoesNot) {
  SKIP_UNLESS_ROOT();
  const auto directory = dir.path() / "extrausers";
  std::filesystem::create_directories(directory);
  std::ofstream(directory / "passwd")
      << "carol:x:5001:5001:Carol Directory,,,:/net/home/carol:/bin/bash\n";
  EXPECT_THAT(look_up_accounts(lookup_in(directory), {"carol", "dave", "root"}),
              ElementsAre(found("carol", 5001, "Carol Directory,,,", "/net/home/carol"),
                          unknown("dave"), found("root", 0, "root", "/root")));
}

// glibc passes on the errno of a module that is unavailable: a directory
// whose files (or daemon's socket) are missing says nothing of any name.
TEST_F(RealNameService, ADirectoryWithoutItsFilesKnowsNothingAndForgetsNoName) {
  SKIP_UNLESS_ROOT();
  const auto directory = dir.path() / "empty";
  std::filesystem::create_directories(directory);
  EXPECT_THAT(look_up_accounts(lookup_in(directory), {"carol"}),
              ElementsAre(failed("carol", "No such file or directory (os error 2)")));
}

TEST_F(RealNameService, ADirectoryThatNeverAnswersTimesOut) {
  SKIP_UNLESS_ROOT();
  testing::BlockingFileSystem directory(dir.path() / "gone");
  ASSERT_TRUE(directory.mounted()) << "blocking-fs did not mount (python3-fusepy, /dev/fuse)";
  EXPECT_THAT(look_up_accounts(lookup_in(dir.path() / "gone"), {"carol", "root"}),
              ElementsAre(failed("carol", "timed out"), failed("root", "timed out")));
}

}  // namespace
}  // namespace orlune::directory
