// greetd's failure descriptions and the sentence the window shows for each,
// in English (the C locale: the texts as written) and in German (the
// build's catalogue, with a German locale built for the tests).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <variant>

#include "login/outcome.hpp"
#include "support/translation.hpp"

namespace orlune::login {
namespace {

namespace event = greetd::event;
using Cause = event::Error::Cause;

// Switches the language for the whole process, in two steps: first the environment is rewritten,
// then the locale is loaded from it. Nothing is restored on return, so the chosen locale stays in
// force until the next call.
void use_locale(const char* locale) {
  // These three outrank LANG: LC_ALL beats LC_MESSAGES, which beats LANG, and gettext consults
  // LANGUAGE for its choice of catalogue. Left set, a developer's own LC_ALL would decide the
  // language and the LANG set below would have no effect.
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) ::unsetenv(variable);
  ::setenv("LOCPATH", ORLUNE_TEST_LOCALE_DIR, 1);
  ::setenv("LANG", locale, 1);
  // Comes last because the variables above must already be in place when the locale is picked up
  // from them. The argument points at the catalogues in the build tree, so the tests need no
  // installed translations.
  use_environment_locale(std::string(ORLUNE_BINARY_DIR "/locale"));
}

using Ending = std::variant<event::AuthenticationFailed, event::Error>;

// One row of the table: an ending and the exact text expected for it in both languages. The
// message field stands last and has a default so that rows without a PAM message can leave it out.
struct OutcomeCase {
  // Becomes part of the test's name, so it must be unique within the table and hold only letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  // The alternative held here also selects the outcome_text overload under test, see text_of().
  Ending ending;
  std::string english;
  std::string german;
  // Whether PAM's own message of the attempt is on screen above it.
  PamMessage message = PamMessage::None;
};

// Expected texts that several rows share. They are compared whole, so a changed word or
// punctuation mark, here or in the catalogue, fails each row that uses them.
const std::string check_typed_en = "Login failed. Check what you typed and try again.";
const std::string check_typed_de =
    "Anmeldung fehlgeschlagen. Prüfen Sie Ihre Eingabe und versuchen Sie es erneut.";
// Expected for four rows: an unreachable account service, greetd's own error, and both connection
// failures.
const std::string unavailable_en = "The login service is not available.";
const std::string unavailable_de = "Der Anmeldedienst ist nicht verfügbar.";
// The fallback, expected for an unlisted PAM code, an empty description and an answer without a
// prompt.
const std::string generic_en = "Login failed. If this keeps happening, ask your administrator.";
const std::string generic_de =
    "Anmeldung fehlgeschlagen. Wenn das wieder passiert, wenden Sie sich an Ihren Administrator.";
// Serves as input and as the expected text in both languages, which pins that PAM's words pass
// through untranslated.
const std::string pam_change_request =
    "You are required to change your password immediately (administrator enforced).";

event::AuthenticationFailed refused(std::string description) { return {std::move(description)}; }
// Leaves ends_login at its default. The pam_message row needs it false and therefore builds its
// event::Error directly.
event::Error error(std::string text, Cause cause) {
  return {.text = std::move(text), .cause = cause};
}

class Outcome : public ::testing::TestWithParam<OutcomeCase> {
 protected:
  // Runs after a failed expectation too. Without it the German locale set at the end of each case
  // would leak into whichever test runs next in this process.
  void TearDown() override { use_locale("C"); }

  static std::string text_of(const OutcomeCase& c) {
    if (const auto* refusal = std::get_if<event::AuthenticationFailed>(&c.ending)) {
      return outcome_text(*refusal, c.message);
    }
    // Only refusals take the PAM message into account; a message value set on an Error row would
    // be ignored here.
    return outcome_text(std::get<event::Error>(c.ending));
  }
};

// Both languages are checked in one process, so the sentence has to be looked up anew at each
// call; a text cached from the English pass would fail the German one. EXPECT rather than ASSERT
// lets the German check run even when the English one fails.
TEST_P(Outcome, ReadsAsASentenceInEnglishAndInGerman) {
  const OutcomeCase& c = GetParam();
  // Set explicitly, so that the first case does not depend on the environment the tests were
  // started in.
  use_locale("C");
  EXPECT_EQ(text_of(c), c.english);
  use_locale("de_DE.UTF-8");
  EXPECT_EQ(text_of(c), c.german);
}

// Rows that differ in one field show what decides the text. "pam_authenticate: AUTH_ERR" gives the
// advice to check what was typed, but with PamMessage::Shown it shrinks to "Login failed." The two
// Cause::Greetd rows differ only in their text, "already being configured" giving the busy
// sentence, while the two Cause::Connection rows have different texts and one result. The lambda
// at the end names each test after its row instead of its index.
INSTANTIATE_TEST_SUITE_P(
    Table, Outcome,
    ::testing::Values(
        OutcomeCase{"wrong_password", refused("pam_authenticate: AUTH_ERR"), check_typed_en,
                    check_typed_de},
        // Exactly as a wrong password: names cannot be probed.
        OutcomeCase{"unknown_user", refused("pam_authenticate: USER_UNKNOWN"), check_typed_en,
                    check_typed_de},
        OutcomeCase{"code_without_the_function", refused("PAM_AUTH_ERR"), check_typed_en,
                    check_typed_de},
        // Under PAM's own words ("The account is locked due to 3 failed
        // logins.") no advice contradicts them, for either refusal.
        OutcomeCase{"wrong_password_under_pams_message", refused("pam_authenticate: AUTH_ERR"),
                    "Login failed.", "Anmeldung fehlgeschlagen.", PamMessage::Shown},
        OutcomeCase{"unknown_user_under_pams_message", refused("pam_authenticate: USER_UNKNOWN"),
                    "Login failed.", "Anmeldung fehlgeschlagen.", PamMessage::Shown},
        // What to do is no contradiction: it stays.
        OutcomeCase{"expired_password_under_pams_request",
                    refused("pam_acct_mgmt: NEW_AUTHTOK_REQD"),
                    "Your password has expired and cannot be changed on this screen. Change it "
                    "on a text console (press Ctrl+Alt+F3) or ask your administrator.",
                    "Ihr Passwort ist abgelaufen und kann auf diesem Bildschirm nicht geändert "
                    "werden. Ändern Sie es an einer Textkonsole (Strg+Alt+F3 drücken) oder "
                    "fragen Sie Ihren Administrator.",
                    PamMessage::Shown},
        OutcomeCase{"expired_password", refused("pam_acct_mgmt: NEW_AUTHTOK_REQD"),
                    "Your password has expired and cannot be changed on this screen. Change it "
                    "on a text console (press Ctrl+Alt+F3) or ask your administrator.",
                    "Ihr Passwort ist abgelaufen und kann auf diesem Bildschirm nicht geändert "
                    "werden. Ändern Sie es an einer Textkonsole (Strg+Alt+F3 drücken) oder "
                    "fragen Sie Ihren Administrator."},
        OutcomeCase{"expired_account", refused("pam_acct_mgmt: ACCT_EXPIRED"),
                    "This account has expired; ask your administrator to renew it.",
                    "Dieses Konto ist abgelaufen; bitten Sie Ihren Administrator, es zu "
                    "verlängern."},
        OutcomeCase{"not_allowed_here", refused("pam_acct_mgmt: PERM_DENIED"),
                    "This account is not allowed to log in here.",
                    "Dieses Konto darf sich hier nicht anmelden."},
        OutcomeCase{"too_many_attempts", refused("pam_authenticate: MAXTRIES"),
                    "Too many failed attempts; wait a while before you try again.",
                    "Zu viele fehlgeschlagene Versuche; warten Sie eine Weile, bevor Sie es "
                    "erneut versuchen."},
        OutcomeCase{"account_service_unreachable", refused("pam_authenticate: AUTHINFO_UNAVAIL"),
                    unavailable_en, unavailable_de},
        OutcomeCase{"any_other_code", refused("pam_setcred: CRED_ERR"), generic_en, generic_de},
        OutcomeCase{"no_description", refused(""), generic_en, generic_de},
        OutcomeCase{"greetd_busy_with_another_login",
                    error("a session is already being configured", Cause::Greetd),
                    "The login service is busy. Try again in a moment.",
                    "Der Anmeldedienst ist beschäftigt. Versuchen Sie es gleich noch einmal."},
        OutcomeCase{
            "greetd_own_error",
            error("unable to send message: Connection refused (os error 111)", Cause::Greetd),
            unavailable_en, unavailable_de},
        OutcomeCase{"greetd_unreachable",
                    error("could not connect to greetd socket: No such file or directory (os "
                          "error 2)",
                          Cause::Connection),
                    unavailable_en, unavailable_de},
        OutcomeCase{"connection_broke", error("greetd IPC failed: EOF", Cause::Connection),
                    unavailable_en, unavailable_de},
        OutcomeCase{"session_start_refused", error("session start refused", Cause::SessionStart),
                    "The session could not be started.",
                    "Die Sitzung konnte nicht gestartet werden."},
        OutcomeCase{"answer_without_prompt",
                    error("No active authentication prompt.", Cause::NoPrompt), generic_en,
                    generic_de},
        // PAM's own messages are sentences already: shown as they come.
        OutcomeCase{"pam_message", event::Error{.text = pam_change_request, .ends_login = false},
                    pam_change_request, pam_change_request}),
    [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace orlune::login
