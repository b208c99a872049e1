#pragma once

#include <string>

#include "greetd/messages.hpp"

// What the window says when a login ends without a session. greetd reports
// PAM's verdict as a code ("pam_authenticate: AUTH_ERR"), which people cannot
// read; they get a short translated sentence instead, and the code stays in
// the log.
namespace orlune::login {

// Whether PAM sent the person a message of its own (an error or an info)
// during the attempt that failed, which is still on screen above the
// outcome.
enum class PamMessage : bool { None, Shown };

// The sentence for a refusal by PAM. A wrong password and an unknown user
// read exactly the same, so that login names cannot be probed. Under PAM's
// own words ("The account is locked due to 3 failed logins.") the advice to
// check what was typed would contradict them: the outcome is then a plain
// "Login failed.".
std::string outcome_text(const greetd::event::AuthenticationFailed& failure,
                         PamMessage message = PamMessage::None);

// The sentence for an error that ends the login (greetd's own, a failed
// connection, a refused session start). PAM's own error messages, which do
// not end the login, are already sentences and come back unchanged.
std::string outcome_text(const greetd::event::Error& error);

}  // namespace orlune::login
