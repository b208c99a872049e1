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

namespace outcome {
// The exchange is over and reported. Unless the session was started, greetd
// still holds it under configuration.
struct Finished {
  bool session_started = false;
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
}  // namespace outcome

using ExchangeOutcome = std::variant<outcome::Finished, outcome::Pending, outcome::Failed>;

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
// stops at a prompt, ends, or fails. On Pending the connection moves into the
// returned prompt; otherwise it stays with the caller, who ends the exchange.
ExchangeOutcome continue_exchange(UniqueFd& connection, WaylandSession session,
                                  std::vector<std::string> environment, const EventSender& events);

// The worker thread's body: runs logins against greetd until a Shutdown
// command arrives or every command sender is gone. Either way a prompt still
// waiting is cancelled with greetd before it returns.
void run_greetd_worker(CommandReceiver commands, EventSender events);

}  // namespace orlune::greetd
