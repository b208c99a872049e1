// Paths as the system calls and the log see them.
#include "support/path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orlune {
namespace {

TEST(JoinPath, PutsOneSlashBetween) {
  // A trailing slash is not doubled, and an empty directory adds none, so "relative" stays
  // relative instead of becoming "/relative".
  const struct {
    std::string directory;
    std::string component;
    std::string joined;
  } cases[] = {
      {"/home/alice", ".face", "/home/alice/.face"},
      {"/home/alice/", ".face", "/home/alice/.face"},
      {"/", "etc", "/etc"},
      {"", "relative", "relative"},
      {"/var/lib/AccountsService/icons", "a b", "/var/lib/AccountsService/icons/a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_path(c.directory, c.component), c.joined);
}

TEST(PrintablePath, ShowsBytesThatAreNotUtf8AsReplacementCharacters) {
  EXPECT_EQ(printable_path("/home/zo\xc3\xab/.face"), "/home/zo\xc3\xab/.face");
  // The lone byte eb is followed by "/", which cannot continue a UTF-8 sequence, so U+FFFD (ef bf
  // bd) replaces that byte alone.
  EXPECT_EQ(printable_path("/home/zo\xeb/.face"), "/home/zo\xef\xbf\xbd/.face");
  EXPECT_EQ(printable_path(""), "");
}

TEST(HoldsNul, FindsANulByteAnywhere) {
  EXPECT_FALSE(holds_nul("/etc/passwd"));
  EXPECT_FALSE(holds_nul(""));
  // The explicit length, 11 + 1 + 4 = 16, keeps the bytes after the NUL.
  EXPECT_TRUE(holds_nul(std::string("/etc/passwd\0.bak", 16)));
  EXPECT_TRUE(holds_nul(std::string("\0", 1)));
}

}  // namespace
}  // namespace orlune
