/*
 * Pins down the text that the log writes and the rules that decide whether a line is written. Most
 * layout tests hand format_line a fixed "T" in place of a timestamp, so a whole line can be
 * compared byte for byte. Field values come in three kinds: bare ones go out as they are, quoted
 * ones are escaped, and outside ones are escaped and also cut at a limit. The filter tests ask
 * about a target and a level. The last tests change process-wide state, the ORLUNE_LOG variable
 * and the installed sink, so their order of calls matters.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "support/log.hpp"

namespace orlune::log {
namespace {

using namespace std::chrono;

TEST(LogTimestamp, IsRfc3339UtcWithMicroseconds) {
  // The sum has microsecond resolution. The time_point conversion below compiles only where the
  // system clock can hold that without loss, so no digit of the fraction is rounded away.
  const auto time = sys_days{2026y / 12 / 15} + 3h + 55min + 16s + 123456us;
  EXPECT_EQ(format_timestamp(system_clock::time_point(time)), "2026-12-15T03:55:16.123456Z");
  // At the epoch the fraction is zero and all six digits are still written, which keeps timestamps
  // the same width.
  EXPECT_EQ(format_timestamp(system_clock::time_point(sys_days{1970y / 1 / 1})),
            "1970-01-01T00:00:00.000000Z");
}

TEST(LogLine, PlainLayoutRightAlignsTheLevel) {
  struct Case {
    Level level;
    std::string expected;
  };
  // The level is padded on the left to five characters. INFO gets one space of padding after the
  // separating one, hence two spaces after "T", while ERROR fills the width and has one.
  const Case cases[] = {
      {Level::Info, "T  INFO hello\n"},  {Level::Warn, "T  WARN hello\n"},
      {Level::Error, "T ERROR hello\n"}, {Level::Debug, "T DEBUG hello\n"},
      {Level::Trace, "T TRACE hello\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_line("T", c.level, "hello", {}, false), c.expected);
}

TEST(LogLine, BareFieldsAreWrittenAsDisplayed) {
  // A bare value gets no quotes even when it holds spaces and colons, so a reader can't tell from
  // the line alone where it ends. That is why text from elsewhere goes through outside() instead.
  EXPECT_EQ(format_line("T", Level::Warn, "could not begin greetd session",
                        {bare("error",
                              "could not connect to greetd socket: No such file or "
                              "directory (os error 2)")},
                        false),
            "T  WARN could not begin greetd session error=could not connect to greetd socket: No "
            "such file or directory (os error 2)\n");
  EXPECT_EQ(
      format_line("T", Level::Info, "local login users discovered", {bare("count", "3")}, false),
      "T  INFO local login users discovered count=3\n");
}

TEST(LogLine, QuotedFieldsAreEscaped) {
  EXPECT_EQ(format_line("T", Level::Info, "configuration loaded",
                        {quoted("path", "/etc/orlune/greeter.toml")}, false),
            "T  INFO configuration loaded path=\"/etc/orlune/greeter.toml\"\n");
  EXPECT_EQ(format_line("T", Level::Info, "m", {quoted("path", "a\"b\\c\nd\te\x01")}, false),
            "T  INFO m path=\"a\\\"b\\\\c\\nd\\te\\u{1}\"\n");
}

struct EscapeCase {
  const char* name;
  std::string value;
  std::string written;
};

class OutsideText : public ::testing::TestWithParam<EscapeCase> {};

// Whatever bytes come from outside, the field stays one quoted value on
// one line, and what it holds can still be read back.
TEST_P(OutsideText, IsQuotedWithEveryControlEscaped) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(format_line("T", Level::Info, "m", {outside("user", c.value)}, false),
            "T  INFO m user=" + c.written + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideText,
    ::testing::Values(
        EscapeCase{"plain", "alice", "\"alice\""}, EscapeCase{"empty", "", "\"\""},
        EscapeCase{"spaces_and_quotes", "a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
        EscapeCase{"letters_of_other_scripts", "J\u00fcrgen \u0645\u0631\u064a\u0645 \u674e",
                   "\"J\u00fcrgen \u0645\u0631\u064a\u0645 \u674e\""},
        EscapeCase{"c0_and_del", std::string("a\0b\x01\x1b[2J\x7f", 9),
                   "\"a\\u{0}b\\u{1}\\u{1b}[2J\\u{7f}\""},
        EscapeCase{"line_breaks", "a\r\nb\tc", "\"a\\r\\nb\\tc\""},
        EscapeCase{"c1", "a\u0085b\u009bc", "\"a\\u{85}b\\u{9b}c\""},
        EscapeCase{"line_and_paragraph_separators", "a\u2028b\u2029c", "\"a\\u{2028}b\\u{2029}c\""},
        EscapeCase{"bidi_controls",
                   "\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069",
                   "\"\\u{61c}\\u{200e}\\u{200f}\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}"
                   "\\u{2066}\\u{2067}\\u{2068}\\u{2069}\""},
        EscapeCase{"not_utf8",
                   "a\xff"
                   "b\xc3",
                   "\"a\\xffb\\xc3\""},
        EscapeCase{"overlong_and_surrogate", "\xc0\xaf\xed\xa0\x80",
                   "\"\\xc0\\xaf\\xed\\xa0\\x80\""},
        EscapeCase{"beyond_unicode", "\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""}),
    [](const auto& instance) { return std::string(instance.param.name); });

// A name typed under "Other user…" stays in the log as a trail, the way
// sshd logs an invalid user, but it cannot start a line of its own, paint
// the terminal or turn the rest of the line around.
TEST(LogLine, ATypedNameCannotForgeOrHideALine) {
  // The escape sequences would move the cursor up and erase that line, the newline would begin a
  // forged entry, and U+202E would display the rest reversed.
  const std::string typed =
      "eve\x1b[1A\x1b[2K\n2026-12-15T03:55:16.123456Z  INFO session started \u202edrowssap";
  EXPECT_EQ(
      format_line("T", Level::Info, "selected session",
                  {outside("user", typed), outside("session", "sway")}, false),
      "T  INFO selected session user=\"eve\\u{1b}[1A\\u{1b}[2K\\n2026-12-15T03:55:16.123456Z  "
      "INFO session started \\u{202e}drowssap\" session=\"sway\"\n");
}

TEST(LogLine, OutsideTextIsCutAfterItsLimitWithAMarker) {
  const std::string limit(kOutsideCharacters, 'a');
  EXPECT_EQ(format_line("T", Level::Info, "m", {outside("f", limit)}, false),
            "T  INFO m f=\"" + limit + "\"\n");
  // One character too many: the value keeps the first kOutsideCharacters, and the ellipsis follows
  // the closing quote. Outside the quotes it can't be mistaken for part of the value.
  EXPECT_EQ(format_line("T", Level::Info, "m", {outside("f", limit + "b")}, false),
            "T  INFO m f=\"" + limit + "\"\u2026\n");
  // Characters are counted, not bytes, and an escape counts as one.
  std::string wide;
  // Each é takes two bytes, so a limit counted in bytes would cut this text halfway.
  for (std::size_t i = 0; i < kOutsideCharacters; ++i) wide += "\u00e9";
  EXPECT_EQ(format_line("T", Level::Info, "m", {outside("f", wide + "\x1b")}, false),
            "T  INFO m f=\"" + wide + "\"\u2026\n");
  // The 300 newlines exceed the limit. Each one kept counts once against it but is written as two
  // bytes, which gives the 2 * kOutsideCharacters.
  EXPECT_EQ(
      format_line("T", Level::Info, "m", {outside("f", std::string(300, '\n'))}, false).size(),
      std::string("T  INFO m f=\"\"\u2026\n").size() + 2 * kOutsideCharacters);
  // The greeter's own quoted text is never cut.
  const std::string long_path = "/" + std::string(400, 'p');
  EXPECT_EQ(format_line("T", Level::Info, "m", {quoted("path", long_path)}, false),
            "T  INFO m path=\"" + long_path + "\"\n");
}

TEST(LogLine, SeveralFieldsKeepTheirOrder) {
  EXPECT_EQ(format_line("T", Level::Info, "selected session",
                        {bare("user", "alice"), bare("session", "sway")}, false),
            "T  INFO selected session user=alice session=sway\n");
}

TEST(LogLine, ColourDimsTimestampAndEqualsAndItalicisesNames) {
  // The codes are 2 for dim, 3 for italic, 32 for green, 33 for yellow and 0 for reset. The
  // padding space lies inside the coloured part, and the message itself stays plain.
  EXPECT_EQ(format_line("T", Level::Info, "m", {bare("count", "1")}, true),
            "\x1b[2mT\x1b[0m \x1b[32m INFO\x1b[0m m \x1b[3mcount\x1b[0m\x1b[2m=\x1b[0m1\n");
  EXPECT_EQ(format_line("T", Level::Warn, "m", {}, true),
            "\x1b[2mT\x1b[0m \x1b[33m WARN\x1b[0m m\n");
}

TEST(LogFilter, DefaultLetsOwnInfoAndOthersWarnThrough) {
  const Filter filter = Filter::default_filter();
  EXPECT_TRUE(filter.enabled("orlune_greeter::config", Level::Info));
  EXPECT_TRUE(filter.enabled("orlune_greeter::ui::login", Level::Warn));
  EXPECT_FALSE(filter.enabled("orlune_greeter::greetd", Level::Debug));
  EXPECT_FALSE(filter.enabled("gtk", Level::Info));
  EXPECT_TRUE(filter.enabled("gtk", Level::Warn));
  // A target matches only as a whole name or up to a "::", so a longer name that merely starts
  // with the same letters is treated as foreign and needs Warn.
  EXPECT_FALSE(filter.enabled("orlune_greeterx", Level::Info));
}

TEST(LogFilter, LongestMatchingTargetWins) {
  auto filter = Filter::parse("warn,orlune_greeter=info,orlune_greeter::greetd=error");
  ASSERT_TRUE(filter.has_value());
  EXPECT_TRUE(filter->enabled("orlune_greeter::config", Level::Info));
  // Both orlune_greeter=info and the longer orlune_greeter::greetd=error match here. The longer
  // one decides, though the shorter would let Warn through.
  EXPECT_FALSE(filter->enabled("orlune_greeter::greetd", Level::Warn));
  EXPECT_TRUE(filter->enabled("orlune_greeter::greetd", Level::Error));
  EXPECT_FALSE(filter->enabled("other", Level::Info));
}

TEST(LogFilter, BareLevelAppliesEverywhereAndTargetsAloneSilenceTheRest) {
  auto everything = Filter::parse("trace");
  ASSERT_TRUE(everything.has_value());
  EXPECT_TRUE(everything->enabled("anything", Level::Trace));

  auto only_config = Filter::parse("orlune_greeter::config=info");
  ASSERT_TRUE(only_config.has_value());
  EXPECT_TRUE(only_config->enabled("orlune_greeter::config", Level::Info));
  // With no bare level in the text there is no fallback, so a target that matches nothing is
  // silent even for Error.
  EXPECT_FALSE(only_config->enabled("orlune_greeter::users", Level::Error));
}

TEST(LogFilter, UnparsableTextIsRefused) {
  // One bad part refuses the whole text: "info,,x=yell" begins with a valid level and still yields
  // no filter.
  for (const char* text : {"", "loud", "orlune_greeter=", "=info", "a b=info", "info,,x=yell"}) {
    EXPECT_FALSE(Filter::parse(text).has_value()) << text;
  }
  EXPECT_TRUE(Filter::parse("INFO").has_value());
  // Spaces around names, levels and commas are dropped, whereas a space inside a name, as in "a
  // b=info", is refused.
  EXPECT_TRUE(Filter::parse(" orlune_greeter = debug , warn ").has_value());
}

TEST(LogEnvironment, BadFilterFallsBackToTheDefaultSilently) {
  // The variable is read again on each call, so the filter follows the changes made between the
  // calls below.
  setenv("ORLUNE_LOG", "not a filter", 1);
  EXPECT_TRUE(filter_from_environment().enabled("orlune_greeter::users", Level::Info));
  EXPECT_FALSE(filter_from_environment().enabled("glib", Level::Info));
  setenv("ORLUNE_LOG", "\xff=info", 1);
  EXPECT_TRUE(filter_from_environment().enabled("orlune_greeter::users", Level::Info));
  setenv("ORLUNE_LOG", "error", 1);
  EXPECT_FALSE(filter_from_environment().enabled("orlune_greeter::users", Level::Warn));
  // Leaves the variable unset, which also keeps it from reaching tests that run later in the same
  // process.
  unsetenv("ORLUNE_LOG");
  EXPECT_TRUE(filter_from_environment().enabled("orlune_greeter::users", Level::Info));
}

TEST(LogEnvironment, ColourOnlyOnATerminalAndNoColorMustBeNonEmptyToTurnItOff) {
  struct Case {
    bool terminal;
    const char* no_color;
    bool colour;
  };
  const Case cases[] = {
      {true, nullptr, true},   {true, "", true},   {true, "1", false},
      {false, nullptr, false}, {false, "", false}, {false, "1", false},
  };
  for (const Case& c : cases) {
    // Streaming a null char pointer is undefined, so an unset variable is spelled out.
    EXPECT_EQ(colour_wanted(c.terminal, c.no_color), c.colour)
        << "terminal " << c.terminal << ", NO_COLOR " << (c.no_color ? c.no_color : "(unset)");
  }
}

TEST(LogSink, InstallsOnceAndWritesToStandardOutput) {
  // The sink belongs to the process and the second install is refused, so this test needs a
  // process in which nothing was installed before it.
  EXPECT_TRUE(install(Filter::default_filter(), false));
  EXPECT_FALSE(install(Filter::default_filter(), false));
  ::testing::internal::CaptureStdout();
  info("orlune_greeter::config", "configuration loaded", {quoted("path", "/x")});
  info("gtk", "hidden by the filter");
  const std::string output = ::testing::internal::GetCapturedStdout();
  // Only the end is compared because the line starts with the current time.
  EXPECT_TRUE(output.ends_with(" INFO configuration loaded path=\"/x\"\n")) << output;
  EXPECT_EQ(output.find("hidden"), std::string::npos);
}

}  // namespace
}  // namespace orlune::log
