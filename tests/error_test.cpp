/*
 * Pins the exact text of format_error_report and os_error_text. An Error starts with one message,
 * and context() returns a new Error that carries the outer message and lists the wrapped one first
 * among its causes. Strings are compared whole, so one changed space or blank line fails a test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>

#include "support/error.hpp"

namespace orlune {
namespace {

TEST(ErrorReport, WithoutCausesIsOneLine) {
  EXPECT_EQ(format_error_report(Error("failed to load greeter configuration")),
            "Error: failed to load greeter configuration\n");
}

TEST(ErrorReport, OneCauseIsIndentedByFourSpaces) {
  const Error error =
      Error("Permission denied (os error 13)").context("failed to load greeter configuration");
  EXPECT_EQ(format_error_report(error),
            "Error: failed to load greeter configuration\n"
            "\n"
            "Caused by:\n"
            "    Permission denied (os error 13)\n");
}

// Two or more causes are numbered from 0. The outermost message stays in the "Error:" line, so
// three messages give causes 0 and 1.
TEST(ErrorReport, SeveralCausesAreNumberedOutermostFirst) {
  const Error error = Error("stream did not contain valid UTF-8")
                          .context("reading /etc/passwd")
                          .context("failed to discover local users");
  EXPECT_EQ(format_error_report(error),
            "Error: failed to discover local users\n"
            "\n"
            "Caused by:\n"
            "    0: reading /etc/passwd\n"
            "    1: stream did not contain valid UTF-8\n");
}

TEST(ErrorReport, MultiLineCausesIndentTheirContinuationLines) {
  const Error single = Error("line one\nline two").context("outer");
  EXPECT_EQ(format_error_report(single),
            "Error: outer\n\nCaused by:\n    line one\n    line two\n");

  // Continuation lines align with the text behind the number: four spaces plus the three
  // characters of "0: " make the seven before "second".
  const Error several = Error("deep").context("first\nsecond").context("outer");
  EXPECT_EQ(format_error_report(several),
            "Error: outer\n\nCaused by:\n    0: first\n       second\n    1: deep\n");
}

TEST(ErrorContext, KeepsTheOriginalUntouched) {
  const Error inner("inner");
  const Error outer = inner.context("outer");
  EXPECT_EQ(inner.message(), "inner");
  EXPECT_TRUE(inner.causes().empty());
  EXPECT_EQ(outer.message(), "outer");
  EXPECT_EQ(outer.causes(), std::vector<std::string>{"inner"});
}

TEST(OsErrorText, IsTheLibraryTextWithTheNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
  EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

// The window may speak German (the C library's German texts come with
// libc-l10n); the log and the error report stay in English.
TEST(OsErrorText, StaysEnglishInAGermanLocale) {
  ::setenv("LOCPATH", ORLUNE_TEST_LOCALE_DIR, 1);
  // Without a loaded German locale the English text below would prove nothing, so the test stops
  // here if it cannot be set.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  // The locale belongs to the whole process, so later tests need it set back.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace orlune
