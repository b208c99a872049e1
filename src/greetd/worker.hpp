#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "greetd/codec.hpp"
#include "greetd/messages.hpp"
#include "session.hpp"
#include "support/fd.hpp"

namespace orlune::greetd {

// The failure of one command; its text is logged and shown as it is.
struct WorkerError {
  enum class Kind { Ipc, MissingSocketVariable, Connect };
  Kind kind;
  std::string detail;  // the IpcError text or the connect error text

  static WorkerError ipc(const IpcError& error) { return {Kind::Ipc, error.text()}; }
  static WorkerError missing_socket_variable() { return {Kind::MissingSocketVariable, {}}; }
  static WorkerError connect(std::string detail) { return {Kind::Connect, std::move(detail)}; }

  std::string text() const;
};

// A prompt waiting for the window's answer: the only open handle on its
// connection, and the session to start if authentication succeeds.
struct PendingPrompt {
  UniqueFd connection;
  WaylandSession session;
  // The configured entries the session's environment gets.
  std::vector<std::string> environment = {};
};

// What greetd (0.9) still holds once an exchange has ended; HACKING.md
// tells how each case was found.
enum class Held {
  // Nothing: the session was started, or greetd took back a start it
  // refused.
  Nothing,
  // The session of a failed login. PAM has already ended it, yet greetd
  // keeps it, refusing every other login, until cancel_session; its answer
  // to that cancel is an error although it does let go.
  EndedSession,
  // A session that may still be running PAM: the cancel must succeed.
  LiveSession,
};

namespace outcome {
// The exchange is over and reported.
struct Finished {
  Held held = Held::Nothing;
};
struct Pending {
  PendingPrompt prompt;
};
// A request or reply failed; nothing has been reported yet.
struct Failed {
  WorkerError error;
  // The failure left whole frames on the connection (a reply that could not
  // be decoded), so it can still carry a cancel_session.
  bool connection_in_step = false;
};
// The greeter is quitting while greetd is still working on a reply (a PAM
// module waiting): nothing is reported, and the connection is out of step.
struct Interrupted {};
}  // namespace outcome

using ExchangeOutcome =
    std::variant<outcome::Finished, outcome::Pending, outcome::Failed, outcome::Interrupted>;

// A Unix socket address for `path`: refuses NUL bytes and paths of 108 bytes
// or more; the empty path gives the bare family.
struct UnixAddress {
  sockaddr_un address;
  socklen_t length;
};
std::expected<UnixAddress, std::string> unix_socket_address(std::string_view path);

// Opens a close-on-exec stream socket connected to `path`.
std::expected<UniqueFd, WorkerError> connect_to_greetd(std::string_view path);

// Reads greetd's replies on `connection` and acts on them until the exchange
// stops at a prompt, ends, or fails. Every read waits through
// `wait_readable`. On Pending the connection moves into the returned prompt;
// otherwise it stays with the caller, who ends the exchange.
ExchangeOutcome continue_exchange(UniqueFd& connection, WaylandSession session,
                                  std::vector<std::string> environment, const EventSender& events,
                                  const ReadableWait& wait_readable);

// The worker thread's body: runs logins against greetd until a Shutdown
// command arrives or every command sender is gone. Either way a session that
// greetd still holds for this greeter is cancelled before it returns. A
// Shutdown is seen while greetd is silent too: the worker waits on greetd's
// socket and on the command channel together.
void run_greetd_worker(CommandReceiver commands, EventSender events);

}  // namespace orlune::greetd
