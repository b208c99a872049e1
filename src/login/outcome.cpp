#include "login/outcome.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <glibmm/i18n-lib.h>

namespace orlune::login {

namespace {

constexpr const char* kCheckWhatYouTyped =
    // TRANSLATORS: the status line after a wrong password or an unknown user
    // name; both must read the same, so that names cannot be guessed.
    N_("Login failed. Check what you typed and try again.");
constexpr const char* kLoginFailedPlainly =
    // TRANSLATORS: the status line after a refused login, under a message
    // of the system's own that says why (such as "The account is locked due
    // to 3 failed logins."); it must not suggest a typing mistake.
    N_("Login failed.");
constexpr const char* kPasswordExpired =
    // TRANSLATORS: the status line when the password was right but has
    // expired. The login screen cannot change it; Ctrl+Alt+F3 switches to a
    // text console, where logging in asks for a new password.
    N_("Your password has expired and cannot be changed on this screen. Change it on a text "
       "console (press Ctrl+Alt+F3) or ask your administrator.");
constexpr const char* kAccountExpired =
    // TRANSLATORS: the status line when the account itself has expired.
    N_("This account has expired; ask your administrator to renew it.");
constexpr const char* kNotAllowed =
    // TRANSLATORS: the status line when the account may not log in on this
    // computer (an access rule, a login ban).
    N_("This account is not allowed to log in here.");
constexpr const char* kTooManyAttempts =
    // TRANSLATORS: the status line after too many failed attempts in a row.
    N_("Too many failed attempts; wait a while before you try again.");
constexpr const char* kServiceUnavailable =
    // TRANSLATORS: the status line when the login service (greetd, or what it
    // asks about accounts) cannot be reached.
    N_("The login service is not available.");
constexpr const char* kServiceBusy =
    // TRANSLATORS: the status line when the login service is still busy with
    // an earlier login.
    N_("The login service is busy. Try again in a moment.");
constexpr const char* kSessionNotStarted =
    // TRANSLATORS: the status line when the password was accepted but the
    // chosen session could not be started.
    N_("The session could not be started.");
constexpr const char* kLoginFailed =
    // TRANSLATORS: the status line when a login failed for a reason the
    // greeter has no better words for.
    N_("Login failed. If this keeps happening, ask your administrator.");

// PAM's codes as greetd names them (its descriptions read "pam_acct_mgmt:
// NEW_AUTHTOK_REQD"), and what each one tells the person at the screen.
constexpr std::array<std::pair<std::string_view, const char*>, 7> kPamCodes = {{
    {"AUTH_ERR", kCheckWhatYouTyped},
    {"USER_UNKNOWN", kCheckWhatYouTyped},
    {"NEW_AUTHTOK_REQD", kPasswordExpired},
    {"ACCT_EXPIRED", kAccountExpired},
    {"PERM_DENIED", kNotAllowed},
    {"MAXTRIES", kTooManyAttempts},
    {"AUTHINFO_UNAVAIL", kServiceUnavailable},
}};

// The code at the end of a description ("pam_authenticate: AUTH_ERR" gives
// "AUTH_ERR"), without PAM's own "PAM_" prefix.
std::string_view pam_code(std::string_view description) {
  if (const auto colon = description.rfind(": "); colon != std::string_view::npos) {
    description.remove_prefix(colon + 2);
  }
  if (description.starts_with("PAM_")) description.remove_prefix(4);
  return description;
}

// What greetd 0.9 answers a create_session while another login holds it.
bool is_busy(std::string_view description) {
  return description == "a session is already being configured" ||
         description == "a session is already scheduled";
}

}  // namespace

std::string outcome_text(const greetd::event::AuthenticationFailed& failure, PamMessage message) {
  const std::string_view code = pam_code(failure.text);
  const auto* known = std::find_if(kPamCodes.begin(), kPamCodes.end(),
                                   [&](const auto& entry) { return entry.first == code; });
  const char* text = known != kPamCodes.end() ? known->second : kLoginFailed;
  if (text == kCheckWhatYouTyped && message == PamMessage::Shown) text = kLoginFailedPlainly;
  return _(text);
}

std::string outcome_text(const greetd::event::Error& error) {
  if (!error.ends_login) return error.text;
  using Cause = greetd::event::Error::Cause;
  switch (error.cause) {
    case Cause::Greetd:
      return _(is_busy(error.text) ? kServiceBusy : kServiceUnavailable);
    case Cause::Connection:
      return _(kServiceUnavailable);
    case Cause::SessionStart:
      return _(kSessionNotStarted);
    case Cause::NoPrompt:
      break;
  }
  return _(kLoginFailed);
}

}  // namespace orlune::login
