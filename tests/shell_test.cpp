// Shell quoting: what greetd's shell reads back from the session command.
#include "support/shell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.hpp"

namespace orlune {
namespace {

TEST(QuoteShellWord, LeavesPlainWordsAndQuotesTheRest) {
  const struct {
    std::string word;
    std::string quoted;
  } cases[] = {
      {"/usr/bin/sway", "/usr/bin/sway"},
      {"--unsupported-gpu", "--unsupported-gpu"},
      {"a_b@c%d+e=f:g,h.i/j-k", "a_b@c%d+e=f:g,h.i/j-k"},
      {"", "''"},
      {"sway --unsupported-gpu", "'sway --unsupported-gpu'"},
      {"it's", R"('it'\''s')"},
      {"$(id -un)", "'$(id -un)'"},
      {"a;b", "'a;b'"},
      {"caf\u00E9", "'caf\u00E9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_shell_word(c.word), c.quoted) << c.word;
}

// What greetd does with "cmd": joins the elements with spaces and lets a
// shell split the line again. The quoted words come back as they were.
TEST(QuoteShellWord, ARealShellReadsBackTheVector) {
  const std::vector<std::string> words = {
      "plain", "",  "two words", "$(id -un)",   "a;b",       "it's", "\"q\"", "back\\slash",
      "*",     "~", "$HOME",     "line\nbreak", "tab\there", "'",    "''"};
  std::string line = "printf '[%s]\\n'";
  std::string expected;
  for (const auto& word : words) {
    line += " " + quote_shell_word(word);
    expected += "[" + word + "]\n";
  }
  const auto result = testing::run_process({"/bin/sh", "-c", line});
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_EQ(result.standard_output, expected) << line;
}

}  // namespace
}  // namespace orlune
