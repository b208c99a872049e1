#include "support/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace orlune::text {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(IsWhiteSpace, FollowsTheUnicodeWhiteSpaceProperty) {
  const std::vector<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,
                                       0x85,   0xA0,   0x1680, 0x2000, 0x2005, 0x200A,
                                       0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Look-alikes that are not White_Space: zero width space, joiners, the
  // byte order mark, the Mongolian vowel separator, other C0/C1 controls.
  const std::vector<char32_t> not_white = {0x00,   0x08,   0x0E,   0x1C, 0x1F,   0x21,
                                           0x7F,   0x84,   0x86,   0x9F, 0x180E, 0x200B,
                                           0x200D, 0x2060, 0xFEFF, U'a'};
  for (char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<int>(c);
  for (char32_t c : not_white) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<int>(c);
}

struct TrimCase {
  std::string_view input;
  std::string_view expected;
};

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const TrimCase cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {"  Bob  ", "Bob"},
      {"\t\r\n\v\fx\t\r\n\v\f", "x"},
      {"a b\tc", "a b\tc"},
      {"\u00A0name\u00A0", "name"},
      {"\u3000\u2028x y\u2029\u0085", "x y"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
      {"\u00E9\u00A0", "\u00E9"},          // multi-byte text before trailing space
      {"\u00A0\u00E9", "\u00E9"},
      {"\u2003", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.input), c.expected) << c.input;
}

struct SplitCase {
  std::string_view input;
  std::vector<std::string_view> expected;
};

TEST(SplitWhiteSpace, SplitsAtRunsAndDropsEmptyWords) {
  const SplitCase cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"one", {"one"}},
      {"  one   two\tthree\n", {"one", "two", "three"}},
      {"a\u00A0b\u3000\u3000c", {"a", "b", "c"}},
      {"caf\u00E9 na\u00EFve", {"caf\u00E9", "na\u00EFve"}},
      {"x\u200By", {"x\u200By"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_white_space(c.input), c.expected) << c.input;
}

TEST(SplitLines, EndsLinesAtLfAndDropsACrBeforeIt) {
  const SplitCase cases[] = {
      {"", {}},
      {"\n", {""}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\r\nb", {"a\r", "b"}},  // only the CR right before the LF goes
      {"a\rb\n", {"a\rb"}},        // a lone CR ends nothing
      {"last\r", {"last\r"}},      // no LF, so the CR stays
      {"\r\n\r\n", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.input), c.expected) << c.input;
}

TEST(IsValidUtf8, AcceptsWellFormedText) {
  const std::string_view valid[] = {
      "",
      "plain ASCII",
      std::string_view("nul\0inside", 10),
      "\u00E9\u20AC\U0001F600",
      "\x7F",
      "\xC2\x80",          // lowest two-byte form
      "\xDF\xBF",          // highest two-byte form
      "\xE0\xA0\x80",      // lowest three-byte form
      "\xED\x9F\xBF",      // just below the surrogates
      "\xEE\x80\x80",      // just above them
      "\xF0\x90\x80\x80",  // lowest four-byte form
      "\xF4\x8F\xBF\xBF",  // U+10FFFF
  };
  for (auto text : valid) EXPECT_TRUE(is_valid_utf8(text)) << text;
}

TEST(IsValidUtf8, RejectsMalformedText) {
  const std::string_view invalid[] = {
      "\x80",              // lone continuation byte
      "abc\xFF",           // byte that never occurs
      "\xC0\xAF",          // overlong '/'
      "\xC1\xBF",          // overlong
      "\xE0\x9F\xBF",      // overlong three-byte form
      "\xF0\x8F\xBF\xBF",  // overlong four-byte form
      "\xED\xA0\x80",      // surrogate U+D800
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",  // lead byte beyond the range
      "\xC3",              // truncated at the end
      "\xE2\x82",          // truncated at the end
      "\xE2\x82x",         // continuation replaced by ASCII
      "\xC3\xA9\xA9",      // one continuation too many
      "ok\xF0\x9F\x98",    // truncated emoji
  };
  for (auto text : invalid) EXPECT_FALSE(is_valid_utf8(text)) << ::testing::PrintToString(text);
}

// Each byte that does not begin a well-formed sequence is replaced on its
// own; well-formed text around it, NUL included, stays as it was.
TEST(WithReplacementCharacters, ReplacesEachStrayByteAndKeepsTheRest) {
  const struct {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"", ""},
      {"Zo\u00EB \u65E5\U0001F600", "Zo\u00EB \u65E5\U0001F600"},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
      {"Caf\xE9", "Caf\uFFFD"},                    // Latin-1
      {"\xFF\xFE", "\uFFFD\uFFFD"},                // never in UTF-8
      {"\xC0\xAF", "\uFFFD\uFFFD"},                // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},      // surrogate
      {"\xE2\x82x", "\uFFFD\uFFFDx"},              // truncated, then ASCII
      {"ok\xF0\x9F\x98", "ok\uFFFD\uFFFD\uFFFD"},  // truncated at the end
      {"\x80\xC3\xA9", "\uFFFD\u00E9"},            // stray continuation, then text
  };
  for (const auto& c : cases) {
    const std::string text = with_replacement_characters(c.bytes);
    EXPECT_EQ(text, c.text) << ::testing::PrintToString(c.bytes);
    EXPECT_TRUE(is_valid_utf8(text));
  }
}

}  // namespace
}  // namespace orlune::text
