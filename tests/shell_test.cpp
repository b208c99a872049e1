// Shell words: quoting what greetd's shell reads back from the session
// command, and splitting command lines the way a shell would.
#include "support/shell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.hpp"

namespace orlune {
namespace {

using Words = std::vector<std::string>;

// Comparing exact text fixes which words stay bare and how the others are wrapped. An empty word
// must become '' or it would vanish between the spaces of a joined line. A single quote cannot
// stand inside single quotes, so it closes them, adds an escaped quote and opens them again: it's
// becomes 'it'\''s'.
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
  // printf repeats its format until its arguments run out, so each word prints one bracketed line.
  // The empty word still shows as [], and a word that the shell split or expanded would change the
  // output.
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

// Inside double quotes a backslash escapes a double quote, a dollar sign, a backtick, another
// backslash or a line feed; before n or x it stays. A # opens a comment at the start of a word, so
// foo#bar stays whole, and the comment ends at the line feed.
TEST(SplitShellWords, SplitsLikeAPosixShell) {
  const struct {
    std::string text;
    Words words;
  } cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"a\tb\nc", {"a", "b", "c"}},
      {"a\u00A0b", {"a\u00A0b"}},  // only space, tab and line feed separate
      {"'a   b'", {"a   b"}},
      {R"('a"b\c $x')", {R"(a"b\c $x)"}},
      {R"("a \" \$ \` \\ b")", {R"(a " $ ` \ b)"}},
      {R"("\n\x")", {R"(\n\x)"}},
      {"\"a\\\nb\"", {"ab"}},
      {R"(a\ b)", {"a b"}},
      {R"(\'x \"y)", {"'x", "\"y"}},
      {R"(a\\b)", {R"(a\b)"}},
      {"a\\\nb", {"ab"}},
      {"\\\nx", {"x"}},
      {R"(a'b'"c"d)", {"abcd"}},
      {R"("")", {""}},
      {R"('' x)", {"", "x"}},
      {R"(a "" b)", {"a", "", "b"}},
      {"foo #comment", {"foo"}},
      {"foo #comment 'unterminated\nbar", {"foo", "bar"}},
      {"# only a comment", {}},
      {"foo#bar", {"foo#bar"}},
      {"'#'x", {"#x"}},
      {"\\#x", {"#x"}},
      {"caf\u00E9 \"\u00FCber alles\"", {"caf\u00E9", "\u00FCber alles"}},
  };
  for (const auto& c : cases) {
    auto words = split_shell_words(c.text);
    ASSERT_TRUE(words.has_value()) << c.text;
    EXPECT_EQ(*words, c.words) << c.text;
  }
}

TEST(SplitShellWords, FailsOnUnterminatedQuotesAndATrailingBackslash) {
  // A quote of the other kind does not close an open one, and neither does an escaped double
  // quote. The last case shows that a finished empty word does not excuse the backslash after it.
  const std::string cases[] = {
      "'abc", "\"abc", "foo 'bar", "a 'b\"", R"("abc\")", R"(abc\)", R"(\)", R"("\)", "''\\",
  };
  for (const auto& text : cases) EXPECT_FALSE(split_shell_words(text).has_value()) << text;
}

}  // namespace
}  // namespace orlune
