#pragma once

#include <memory>

#include "ui/widgets.hpp"

// The login form's half of the conversation with the greetd worker.
namespace orlune::ui {

// Starts a login with the selected user and session, or answers the prompt
// on screen. Runs for a click on "Log In" and for Enter in the entry.
void submit_login(const LoginWidgets& widgets, LoginState& state);

// Handles every worker event that has arrived since the last call, in order,
// until the channel reads empty. Returns true: the watch that runs it when
// events arrive never stops.
bool poll_worker_events(const LoginWidgets& widgets, LoginState& state);

}  // namespace orlune::ui
