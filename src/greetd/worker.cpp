#include "greetd/worker.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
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

// On the way out the greeter waits about a second for the worker; greetd's
// answer to a cancel gets a small part of that. greetd acts on a cancel it
// has read whether or not its answer is read.
constexpr std::chrono::milliseconds farewell_wait{200};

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

// Waits for `socket_fd` to become readable until `deadline`.
bool readable_before(int socket_fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{socket_fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// The worker's commands, with a descriptor that becomes readable when one
// arrives. A wait on greetd watches both, so that a Shutdown sent while
// greetd is silent (a PAM module waiting for a finger, PAM's delay after a
// wrong password) is seen at once.
class Inbox {
 public:
  explicit Inbox(CommandReceiver receiver) : receiver_(std::move(receiver)) {
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
      log::warn(log_target, "could not watch for commands while greetd works",
                {log::bare("error", os_error_text(errno))});
      return;
    }
    wake_ = std::make_shared<const UniqueFd>(std::move(wake));
    // The callback owns the descriptor too: a sender may still be calling
    // it while this inbox goes.
    receiver_.on_arrival([wake = wake_] { (void)::eventfd_write(wake->get(), 1); });
  }

  // The next command, blocking: those taken while greetd was waited on come
  // first. Once a Shutdown has arrived, nothing but Shutdown.
  std::optional<WorkerCommand> next() {
    if (shutting_down_) {
      taken_.clear();
      return command::Shutdown{};
    }
    if (!taken_.empty()) {
      WorkerCommand command = std::move(taken_.front());
      taken_.pop_front();
      return command;
    }
    return receiver_.receive();
  }

  // Waits until `socket_fd` can be read; false once a Shutdown has arrived.
  // Other commands that arrive meanwhile wait their turn.
  bool wait_readable(int socket_fd) {
    for (;;) {
      if (shutting_down_) return false;
      std::array<pollfd, 2> watched{
          {{socket_fd, POLLIN, 0}, {wake_ ? wake_->get() : -1, POLLIN, 0}}};
      if (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return true;  // the read itself blocks or fails
      }
      if (watched[1].revents != 0) take_arrivals();
      if (shutting_down_) return false;
      if (watched[0].revents != 0) return true;
    }
  }

  ReadableWait waiter() {
    return [this](int socket_fd) { return wait_readable(socket_fd); };
  }

 private:
  void take_arrivals() {
    // Reset first: a command sent after the drain below marks it again.
    eventfd_t count = 0;
    (void)::eventfd_read(wake_->get(), &count);
    while (auto command = receiver_.try_receive()) {
      if (std::holds_alternative<command::Shutdown>(*command)) shutting_down_ = true;
      taken_.push_back(std::move(*command));
    }
  }

  CommandReceiver receiver_;
  std::shared_ptr<const UniqueFd> wake_;
  std::deque<WorkerCommand> taken_;
  bool shutting_down_ = false;
};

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
                              const EventSender& events, const ReadableWait& wait_readable) {
  log::info(log_target, "authentication succeeded", {log::outside("session", session.id)});
  send_event(events, event::AuthenticationSucceeded{});

  if (auto sent =
          send_request(connection, request::StartSession{shell_safe_command(session.command),
                                                         session_environment(environment)});
      !sent) {
    return failed(sent.error());
  }
  auto reply = read_response(connection, wait_readable);
  if (!reply) {
    if (reply.error().kind == IpcError::Kind::Interrupted) return outcome::Interrupted{};
    return failed(reply.error());
  }

  if (std::holds_alternative<response::Success>(*reply)) {
    log::info(log_target, "session started", {log::outside("session", session.id)});
    send_event(events, event::SessionStarted{});
    return outcome::Finished{};
  }
  if (auto* error = std::get_if<response::Error>(&*reply)) {
    // greetd takes the session out of configuration before it tries to
    // start it: a refused start leaves it nothing to cancel.
    log::error(log_target, "session start failed", {log::outside("session", session.id)});
    send_event(events, event::Error{.text = error->description,
                                    .cause = event::Error::Cause::SessionStart});
    return outcome::Finished{};
  }
  send_event(events, event::Error{.text = std::string(auth_after_start_text),
                                  .cause = event::Error::Cause::SessionStart});
  return outcome::Finished{Held::LiveSession};
}

// Passes a PAM message on to the window; true for a prompt, which waits
// for the person's answer.
bool report_auth_message(response::AuthMessage& message, const EventSender& events) {
  switch (message.auth_message_type) {
    case AuthMessageType::Visible:
    case AuthMessageType::Secret:
      send_event(events, event::Prompt{std::move(message.auth_message),
                                       message.auth_message_type == AuthMessageType::Secret});
      return true;
    case AuthMessageType::Info:
      send_event(events, event::Info{std::move(message.auth_message)});
      return false;
    case AuthMessageType::Error:
      send_event(events,
                 event::Error{.text = std::move(message.auth_message), .ends_login = false});
      return false;
  }
  return false;
}

// greetd's error reply, which ends the login.
ExchangeOutcome report_greetd_error(response::Error& error, const EventSender& events) {
  // Routine (a wrong password, an expired account): the description is
  // a code for the log; the window says it in words.
  if (error.error_type == ErrorType::AuthError) {
    log::info(log_target, "authentication failed",
              {log::outside("description", error.description)});
    send_event(events, event::AuthenticationFailed{std::move(error.description)});
  } else {
    log::warn(log_target, "greetd returned an error",
              {log::outside("description", error.description)});
    send_event(events, event::Error{.text = std::move(error.description),
                                    .cause = event::Error::Cause::Greetd});
  }
  // Whether PAM failed or greetd refused, greetd keeps what it holds
  // (a session already under configuration included, which the cancel
  // then clears) until cancel_session.
  return outcome::Finished{Held::EndedSession};
}

// greetd (0.9) keeps a session under configuration after its connection
// closes, and after PAM has failed it, and meanwhile refuses every new
// create_session from anyone. An exchange that ends without a started
// session therefore cancels it before closing, or one mistyped password
// would lock every user out.
void cancel_session(const UniqueFd& connection, Held held, const ReadableWait& wait_readable) {
  std::optional<std::string> problem;
  if (auto sent = send_request(connection.get(), request::CancelSession{}); !sent) {
    problem = WorkerError::ipc(sent.error()).text();
  } else if (auto reply = read_response(connection.get(), wait_readable); !reply) {
    // Quitting: greetd has the cancel and acts on it unanswered.
    if (reply.error().kind == IpcError::Kind::Interrupted) return;
    problem = WorkerError::ipc(reply.error()).text();
  } else if (auto* error = std::get_if<response::Error>(&*reply)) {
    // After a failed login greetd cannot pass the cancel on to PAM, which
    // has already ended ("unable to send message: Connection refused"), but
    // it has let go of the session all the same: a routine answer.
    if (held != Held::EndedSession) problem = error->description;
  } else if (std::holds_alternative<response::AuthMessage>(*reply)) {
    problem = "greetd answered the cancel with an authentication message";
  }
  if (problem) {
    log::warn(log_target, "could not cancel greetd session", {log::outside("error", *problem)});
  }
}

// The way out while greetd is busy with this login (a PAM module waiting):
// greetd reads nothing on the login's connection until PAM returns. Closing
// that connection alone leaves the session in greetd until its reply fails
// to go out, and a create_session from the next greeter that gets in first
// is refused. A cancel_session on a connection of its own waits in greetd's
// queue ahead of the next greeter and takes effect as soon as PAM returns;
// nothing waits for its answer.
void cancel_from_new_connection(std::chrono::steady_clock::time_point deadline) {
  std::optional<std::string> problem;
  const char* socket_path = std::getenv("GREETD_SOCK");
  auto address = unix_socket_address(socket_path ? socket_path : "");
  UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!address) {
    problem = WorkerError::connect(address.error()).text();
  } else if (!connection) {
    problem = WorkerError::connect(os_error_text(errno)).text();
  } else {
    // A full listen queue refuses a non-blocking connect for now; greetd
    // drains it quickly, so it is tried again until the deadline.
    for (;;) {
      if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address->address),
                    address->length) == 0) {
        break;
      }
      const int error_number = errno;
      if (error_number == EINTR) continue;
      if (error_number != EAGAIN || std::chrono::steady_clock::now() >= deadline) {
        problem = WorkerError::connect(os_error_text(error_number)).text();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!problem) {
      if (auto sent = send_request(connection.get(), request::CancelSession{}); !sent) {
        problem = WorkerError::ipc(sent.error()).text();
      }
    }
  }
  if (problem) {
    log::warn(log_target, "could not cancel greetd session", {log::outside("error", *problem)});
  }
}

void report_failure(std::string_view message, const WorkerError& error, const EventSender& events) {
  const std::string text = error.text();
  log::warn(log_target, message, {log::bare("error", text)});
  send_event(events, event::Error{.text = text});
}

// Puts a stopped-at-prompt exchange in the slot, or ends the exchange:
// cancel when greetd still holds the session, close, report a failure.
void settle(ExchangeOutcome result, UniqueFd connection, std::optional<PendingPrompt>& pending,
            std::string_view failure_message, const EventSender& events, Inbox& inbox) {
  if (auto* waiting = std::get_if<outcome::Pending>(&result)) {
    pending = std::move(waiting->prompt);
    return;
  }
  if (std::holds_alternative<outcome::Interrupted>(result)) {
    cancel_from_new_connection(std::chrono::steady_clock::now() + farewell_wait);
    return;  // closes the login's connection
  }
  if (auto* finished = std::get_if<outcome::Finished>(&result)) {
    if (connection && finished->held != Held::Nothing) {
      cancel_session(connection, finished->held, inbox.waiter());
    }
    return;
  }
  auto& failure = std::get<outcome::Failed>(result);
  // A broken connection needs nothing more: greetd cancels the session
  // itself when its side of a connection fails.
  if (connection && failure.connection_in_step) {
    cancel_session(connection, Held::LiveSession, inbox.waiter());
  }
  connection.reset();
  report_failure(failure_message, failure.error, events);
}

void answer_prompt(command::AnswerPrompt& answer, std::optional<PendingPrompt>& pending,
                   const EventSender& events, Inbox& inbox) {
  if (!pending) {
    send_event(events, event::Error{.text = std::string(no_prompt_text),
                                    .cause = event::Error::Cause::NoPrompt});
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

  ExchangeOutcome result =
      sent ? continue_exchange(prompt.connection, std::move(prompt.session),
                               std::move(prompt.environment), events, inbox.waiter())
           : ExchangeOutcome(failed(sent.error()));
  settle(std::move(result), std::move(prompt.connection), pending, "authentication exchange failed",
         events, inbox);
}

void start_login(command::StartLogin& login, std::optional<PendingPrompt>& pending,
                 const EventSender& events, Inbox& inbox) {
  // The new login replaces a waiting one, and greetd serves one session at a
  // time: let go of the old one before asking for the new.
  if (pending) {
    cancel_session(pending->connection, Held::LiveSession, inbox.waiter());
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
  log::info(log_target, "connected to greetd", {log::outside("username", login.username)});

  auto sent = send_request(connection->get(), request::CreateSession{login.username});
  ExchangeOutcome result =
      sent ? continue_exchange(*connection, std::move(login.session), std::move(login.environment),
                               events, inbox.waiter())
           : ExchangeOutcome(failed(sent.error()));
  settle(std::move(result), std::move(*connection), pending, "could not begin greetd session",
         events, inbox);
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
                                  std::vector<std::string> environment, const EventSender& events,
                                  const ReadableWait& wait_readable) {
  for (;;) {
    auto reply = read_response(connection.get(), wait_readable);
    if (!reply) {
      if (reply.error().kind == IpcError::Kind::Interrupted) return outcome::Interrupted{};
      return failed(reply.error());
    }

    if (auto* message = std::get_if<response::AuthMessage>(&*reply)) {
      if (report_auth_message(*message, events)) {
        return outcome::Pending{
            PendingPrompt{std::move(connection), std::move(session), std::move(environment)}};
      }
      // Nothing to answer to a message: greetd waits for a null response.
      if (auto sent = send_request(connection.get(), request::PostAuthMessageResponse{}); !sent) {
        return failed(sent.error());
      }
      continue;
    }
    if (auto* error = std::get_if<response::Error>(&*reply)) {
      return report_greetd_error(*error, events);
    }
    return start_session(connection.get(), session, environment, events, wait_readable);
  }
}

void run_greetd_worker(CommandReceiver commands, EventSender events) {
  send_event(events, event::Ready{});
  Inbox inbox(std::move(commands));
  std::optional<PendingPrompt> pending;
  while (auto command = inbox.next()) {
    if (auto* answer = std::get_if<command::AnswerPrompt>(&*command)) {
      answer_prompt(*answer, pending, events, inbox);
    } else if (auto* login = std::get_if<command::StartLogin>(&*command)) {
      start_login(*login, pending, events, inbox);
    } else {
      break;
    }
  }
  if (pending) {
    const auto deadline = std::chrono::steady_clock::now() + farewell_wait;
    cancel_session(pending->connection, Held::LiveSession,
                   [deadline](int socket_fd) { return readable_before(socket_fd, deadline); });
  }
}

}  // namespace orlune::greetd
