#include "greetd/worker.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "support/error.hpp"
#include "support/log.hpp"
#include "support/path.hpp"
#include "support/shell.hpp"
#include "support/text.hpp"

namespace orlune::greetd {

namespace {

constexpr std::string_view log_target = "orlune_greeter::greetd";
constexpr std::string_view no_prompt_text = "No active authentication prompt.";
constexpr std::string_view auth_after_start_text =
    "greetd requested authentication after StartSession.";

outcome::Failed failed(const IpcError& error) {
  // A reply that could not be decoded was still read whole, and a request
  // that could not be encoded was never written: the stream is in step.
  return {WorkerError::ipc(error), error.kind == IpcError::Kind::Serialization};
}

void send_event(const EventSender& events, WorkerEvent event) {
  // A window that is gone cannot be told anything: the event is dropped and
  // the worker carries on.
  auto sent = events.send(std::move(event));
  if (!sent) {
    WorkerEvent dropped = std::move(sent.error());
  }
}

// greetd joins "cmd" with spaces and hands the line to a shell, so each
// element is quoted to reach the session as the very argument discovered.
std::vector<std::string> shell_safe_command(const std::vector<std::string>& command) {
  std::vector<std::string> quoted;
  quoted.reserve(command.size());
  for (const auto& word : command) quoted.push_back(quote_shell_word(word));
  return quoted;
}

// After authentication: ask greetd to run the chosen session.
// "XDG_SESSION_TYPE=wayland", then the configured entries in their order.
std::vector<std::string> session_environment(const std::vector<std::string>& configured) {
  std::vector<std::string> environment = {"XDG_SESSION_TYPE=wayland"};
  environment.insert(environment.end(), configured.begin(), configured.end());
  return environment;
}

ExchangeOutcome start_session(int connection, const WaylandSession& session,
                              const std::vector<std::string>& environment,
                              const EventSender& events) {
  log::info(log_target, "authentication succeeded", {log::bare("session", session.id)});
  send_event(events, event::AuthenticationSucceeded{});

  if (auto sent =
          send_request(connection, request::StartSession{shell_safe_command(session.command),
                                                         session_environment(environment)});
      !sent) {
    return failed(sent.error());
  }
  auto reply = read_response(connection);
  if (!reply) return failed(reply.error());

  if (std::holds_alternative<response::Success>(*reply)) {
    log::info(log_target, "session started", {log::bare("session", session.id)});
    send_event(events, event::SessionStarted{});
    return outcome::Finished{.session_started = true};
  }
  if (auto* error = std::get_if<response::Error>(&*reply)) {
    log::error(log_target, "session start failed", {log::bare("session", session.id)});
    send_event(events, event::Error{error->description});
  } else {
    send_event(events, event::Error{std::string(auth_after_start_text)});
  }
  return outcome::Finished{};
}

bool can_cancel(const ExchangeOutcome& result) {
  if (auto* finished = std::get_if<outcome::Finished>(&result)) return !finished->session_started;
  if (auto* failure = std::get_if<outcome::Failed>(&result)) return failure->connection_in_step;
  return false;
}

// greetd (0.9) keeps a session under configuration after its connection
// closes, and then refuses every new create_session from anyone. An exchange
// that ends without a started session therefore cancels it before closing,
// or one mistyped password would lock every user out.
void cancel_session(const UniqueFd& connection) {
  std::optional<std::string> problem;
  if (auto sent = send_request(connection.get(), request::CancelSession{}); !sent) {
    problem = WorkerError::ipc(sent.error()).text();
  } else if (auto reply = read_response(connection.get()); !reply) {
    problem = WorkerError::ipc(reply.error()).text();
  } else if (auto* error = std::get_if<response::Error>(&*reply)) {
    problem = error->description;
  } else if (std::holds_alternative<response::AuthMessage>(*reply)) {
    problem = "greetd answered the cancel with an authentication message";
  }
  if (problem) {
    log::warn(log_target, "could not cancel greetd session", {log::bare("error", *problem)});
  }
}

void abandon(PendingPrompt prompt) {
  cancel_session(prompt.connection);
  // Dropping the prompt closes its connection.
}

void report_failure(std::string_view message, const WorkerError& error, const EventSender& events) {
  const std::string text = error.text();
  log::warn(log_target, message, {log::bare("error", text)});
  send_event(events, event::Error{text});
}

// Puts a stopped-at-prompt exchange in the slot, or ends the exchange:
// cancel when greetd still holds the session, close, report a failure.
void settle(ExchangeOutcome result, UniqueFd connection, std::optional<PendingPrompt>& pending,
            std::string_view failure_message, const EventSender& events) {
  if (auto* waiting = std::get_if<outcome::Pending>(&result)) {
    pending = std::move(waiting->prompt);
    return;
  }
  if (connection && can_cancel(result)) cancel_session(connection);
  connection.reset();
  if (auto* failure = std::get_if<outcome::Failed>(&result)) {
    report_failure(failure_message, failure->error, events);
  }
}

void answer_prompt(command::AnswerPrompt& answer, std::optional<PendingPrompt>& pending,
                   const EventSender& events) {
  if (!pending) {
    send_event(events, event::Error{std::string(no_prompt_text)});
    return;
  }
  PendingPrompt prompt = std::move(*pending);
  pending.reset();

  std::optional<std::string_view> response;
  if (answer.answer) response = answer.answer->view();
  auto sent = send_request(prompt.connection.get(), request::PostAuthMessageResponse{response});
  // The answer has reached the socket (or never will): wipe it now rather
  // than when the command is dropped.
  answer.answer.reset();

  ExchangeOutcome result = sent ? continue_exchange(prompt.connection, std::move(prompt.session),
                                                    std::move(prompt.environment), events)
                                : ExchangeOutcome(failed(sent.error()));
  settle(std::move(result), std::move(prompt.connection), pending, "authentication exchange failed",
         events);
}

void start_login(command::StartLogin& login, std::optional<PendingPrompt>& pending,
                 const EventSender& events) {
  // The new login replaces a waiting one, and greetd serves one session at a
  // time: let go of the old one before asking for the new.
  if (pending) {
    abandon(std::move(*pending));
    pending.reset();
  }

  // Read afresh for every login: the variable may change between attempts.
  const char* socket_path = std::getenv("GREETD_SOCK");
  if (socket_path == nullptr || !text::is_valid_utf8(socket_path)) {
    report_failure("could not begin greetd session", WorkerError::missing_socket_variable(),
                   events);
    return;
  }
  auto connection = connect_to_greetd(socket_path);
  if (!connection) {
    report_failure("could not begin greetd session", connection.error(), events);
    return;
  }
  log::info(log_target, "connected to greetd", {log::bare("username", login.username)});

  auto sent = send_request(connection->get(), request::CreateSession{login.username});
  ExchangeOutcome result = sent ? continue_exchange(*connection, std::move(login.session),
                                                    std::move(login.environment), events)
                                : ExchangeOutcome(failed(sent.error()));
  settle(std::move(result), std::move(*connection), pending, "could not begin greetd session",
         events);
}

}  // namespace

std::string WorkerError::text() const {
  switch (kind) {
    case Kind::Ipc:
      return "greetd IPC failed: " + detail;
    case Kind::MissingSocketVariable:
      return "GREETD_SOCK is not set";
    case Kind::Connect:
      return "could not connect to greetd socket: " + detail;
  }
  return detail;
}

std::expected<UnixAddress, std::string> unix_socket_address(std::string_view path) {
  UnixAddress result{};
  result.address.sun_family = AF_UNIX;
  if (holds_nul(path)) {
    return std::unexpected("paths must not contain interior null bytes");
  }
  if (path.size() >= sizeof result.address.sun_path) {
    return std::unexpected("path must be shorter than SUN_LEN");
  }
  const std::size_t family_size = offsetof(sockaddr_un, sun_path);
  if (path.empty()) {
    result.length = static_cast<socklen_t>(family_size);
    return result;
  }
  std::memcpy(result.address.sun_path, path.data(), path.size());
  result.length = static_cast<socklen_t>(family_size + path.size() + 1);
  return result;
}

std::expected<UniqueFd, WorkerError> connect_to_greetd(std::string_view path) {
  UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection) return std::unexpected(WorkerError::connect(os_error_text(errno)));
  auto address = unix_socket_address(path);
  if (!address) return std::unexpected(WorkerError::connect(address.error()));
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address->address),
                address->length) != 0) {
    return std::unexpected(WorkerError::connect(os_error_text(errno)));
  }
  return connection;
}

ExchangeOutcome continue_exchange(UniqueFd& connection, WaylandSession session,
                                  std::vector<std::string> environment, const EventSender& events) {
  for (;;) {
    auto reply = read_response(connection.get());
    if (!reply) return failed(reply.error());

    if (auto* message = std::get_if<response::AuthMessage>(&*reply)) {
      switch (message->auth_message_type) {
        case AuthMessageType::Visible:
        case AuthMessageType::Secret:
          send_event(events, event::Prompt{std::move(message->auth_message),
                                           message->auth_message_type == AuthMessageType::Secret});
          return outcome::Pending{
              PendingPrompt{std::move(connection), std::move(session), std::move(environment)}};
        case AuthMessageType::Info:
          send_event(events, event::Info{std::move(message->auth_message)});
          break;
        case AuthMessageType::Error:
          send_event(events,
                     event::Error{.text = std::move(message->auth_message), .ends_login = false});
          break;
      }
      // Nothing to answer to a message: greetd waits for a null response.
      if (auto sent = send_request(connection.get(), request::PostAuthMessageResponse{}); !sent) {
        return failed(sent.error());
      }
      continue;
    }
    if (auto* error = std::get_if<response::Error>(&*reply)) {
      if (error->error_type == ErrorType::AuthError) {
        log::info(log_target, "authentication failed");
        send_event(events, event::AuthenticationFailed{std::move(error->description)});
      } else {
        log::warn(log_target, "greetd returned an error",
                  {log::bare("description", error->description)});
        send_event(events, event::Error{std::move(error->description)});
      }
      return outcome::Finished{};
    }
    return start_session(connection.get(), session, environment, events);
  }
}

void run_greetd_worker(CommandReceiver commands, EventSender events) {
  send_event(events, event::Ready{});
  std::optional<PendingPrompt> pending;
  while (auto command = commands.receive()) {
    if (auto* answer = std::get_if<command::AnswerPrompt>(&*command)) {
      answer_prompt(*answer, pending, events);
    } else if (auto* login = std::get_if<command::StartLogin>(&*command)) {
      start_login(*login, pending, events);
    } else {
      break;
    }
  }
  if (pending) abandon(std::move(*pending));
}

}  // namespace orlune::greetd
