#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "session.hpp"
#include "support/channel.hpp"
#include "support/secret.hpp"

// What the window and the greetd worker say to each other.
namespace orlune::greetd {

namespace command {
// Begin a new login for this user; start `session` once authenticated.
struct StartLogin {
  std::string username;
  WaylandSession session;
  // "NAME=value" entries for the session, after XDG_SESSION_TYPE=wayland.
  std::vector<std::string> environment = {};
};
// The answer to the prompt greetd waits for; absent is sent as null.
struct AnswerPrompt {
  std::optional<Secret> answer;
};
// The greeter is ending: cancel any exchange greetd still holds, then end
// the worker.
struct Shutdown {};
}  // namespace command

using WorkerCommand = std::variant<command::StartLogin, command::AnswerPrompt, command::Shutdown>;

namespace event {
struct Ready {};
struct Prompt {
  std::string message;
  bool secret = false;
};
struct Info {
  std::string text;
};
struct Error {
  // What ended the login, so that the window can say it in words.
  enum class Cause {
    // greetd could not be reached, or the connection to it failed.
    Connection,
    // greetd refused on its own account ("a session is already being
    // configured").
    Greetd,
    // greetd did not start the authenticated session.
    SessionStart,
    // An answer came with no prompt waiting for it.
    NoPrompt,
  };
  std::string text;
  // False for PAM's own error messages (a lock notice, an expiry warning):
  // greetd goes on with the same login after them.
  bool ends_login = true;
  Cause cause = Cause::Connection;
};
struct AuthenticationFailed {
  std::string text;
};
struct AuthenticationSucceeded {};
struct SessionStarted {};
}  // namespace event

using WorkerEvent = std::variant<event::Ready, event::Prompt, event::Info, event::Error,
                                 event::AuthenticationFailed, event::AuthenticationSucceeded,
                                 event::SessionStarted>;

using CommandSender = Sender<WorkerCommand>;
using CommandReceiver = Receiver<WorkerCommand>;
using EventSender = Sender<WorkerEvent>;
using EventReceiver = Receiver<WorkerEvent>;

}  // namespace orlune::greetd
