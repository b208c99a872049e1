#pragma once

#include <string>

#include "greetd/messages.hpp"

// What the window says when a login ends without a session. greetd reports
// PAM's verdict as a code ("pam_authenticate: AUTH_ERR"), which people cannot
// read; they get a short translated sentence instead, and the code stays in
// the log.
namespace orlune::login {

// The sentence for a refusal by PAM. A wrong password and an unknown user
// read exactly the same, so that login names cannot be probed.
std::string outcome_text(const greetd::event::AuthenticationFailed& failure);

// The sentence for an error that ends the login (greetd's own, a failed
// connection, a refused session start). PAM's own error messages, which do
// not end the login, are already sentences and come back unchanged.
std::string outcome_text(const greetd::event::Error& error);

}  // namespace orlune::login
