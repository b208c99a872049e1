#pragma once

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "support/error.hpp"
#include "support/fd.hpp"

// A stand-in for the greetd daemon: a real Unix-socket server speaking the
// greetd IPC protocol, for tests. By default it answers like a small model
// of greetd (one secret password prompt, optionally a visible prompt before
// it); a script of steps can replace the answer to any request, including
// faults a real daemon rarely shows (garbage, a cut frame, a stall).
//
// Like greetd 0.9, it keeps a session "under configuration" from an accepted
// create_session until a cancel_session or a start_session, even when the
// connection that created it closes and after its authentication failed;
// meanwhile every create_session is refused with "a session is already
// being configured". A session whose authentication failed answers further
// requests, a cancel included, with greetd's "unable to send message" error
// (the cancel still ends it). When the fake itself closes a connection (a
// close or truncated step, a reply that cannot be written), it drops the
// session, as greetd cancels when its side of a connection fails.
namespace orlune::fake_greetd {

// What the fake does with one received request.
namespace step {
// Answer as the built-in model does, after `delay` (a PAM module taking its
// time). Meanwhile the connection is not read, as greetd does not, and other
// connections are served.
struct Model {
  std::chrono::milliseconds delay{0};
};
// Answer with one frame holding exactly this payload, after `delay`.
struct Reply {
  std::string payload;
  std::chrono::milliseconds delay{0};
};
// Write a length prefix, then these bytes, then close the connection: a
// frame cut short (or announcing far more than it holds).
struct Truncated {
  std::uint32_t length;
  std::string bytes;
};
// Close the connection without answering.
struct Close {};
// Never answer; keep the connection open. With a length, first write that
// length prefix and these bytes: a reply that stops in the middle of a frame.
// close_stalled_connections() ends the silence by closing the connection.
struct Stall {
  std::optional<std::uint32_t> length{};
  std::string bytes{};
};
}  // namespace step

using Step = std::variant<step::Model, step::Reply, step::Truncated, step::Close, step::Stall>;

// Reply payloads in greetd's own form.
namespace reply {
std::string success();
std::string error(std::string_view description);
std::string auth_error(std::string_view description);
// kind: "visible", "secret", "info" or "error"
std::string auth_message(std::string_view kind, std::string_view text);
}  // namespace reply

// Parses the line-based script format of `orlune-fake-greetd --script`:
// one step per line, blank lines and lines starting with '#' skipped.
Result<std::vector<Step>> parse_script(std::string_view text);

// How the model answers when no script step applies.
struct LoginModel {
  std::string password = "demo";
  // Ask "Verification code:" (visible) before the password.
  bool visible_prompt = false;
  // The one answer the visible prompt accepts; absent: any answer.
  std::optional<std::string> visible_answer{};
  // Refuse every start_session with "session start refused".
  bool fail_start = false;
};

inline constexpr std::string_view password_prompt = "Password:";
inline constexpr std::string_view visible_prompt_text = "Verification code:";
inline constexpr std::string_view auth_error_description = "pam_authenticate: AUTH_ERR";
inline constexpr std::string_view busy_description = "a session is already being configured";
inline constexpr std::string_view start_refused_description = "session start refused";
// greetd's answer to a request for a session whose PAM side has ended.
inline constexpr std::string_view ended_session_description =
    "unable to send message: Connection refused (os error 111)";

struct RecordedRequest {
  int connection = 0;     // 1 for the first accepted connection, and so on
  std::string payload{};  // exactly as received
  std::string type{};     // the "type" value; empty when it could not be read
  std::string masked{};   // the payload as compact JSON, any answer replaced by "****"
};

struct Options {
  LoginModel model{};
  // Consumed in order, one step per received request, across connections;
  // once it runs out the model answers.
  std::vector<Step> script{};
  // Where to listen; empty means a fresh private directory under TMPDIR.
  std::string socket_path{};
  // Called on the server thread for every request and every started session.
  std::function<void(const RecordedRequest&)> on_request{};
  // Called on the server thread once the reply to request number `request`
  // (1 for the first request received, and so on) has been written.
  std::function<void(std::size_t request, const std::string& payload)> on_reply{};
  std::function<void(const std::vector<std::string>& cmd, const std::vector<std::string>& env)>
      on_session_started{};
  // Called on the server thread when a connection ends (closed by either
  // side), with its number.
  std::function<void(int connection)> on_connection_closed{};
};

class FakeGreetd {
 public:
  static Result<std::unique_ptr<FakeGreetd>> start(Options options);
  FakeGreetd(const FakeGreetd&) = delete;
  FakeGreetd& operator=(const FakeGreetd&) = delete;
  // Stops the server, closes every connection and removes its own directory.
  ~FakeGreetd();

  const std::string& socket_path() const { return socket_path_; }

  std::vector<RecordedRequest> requests() const;
  // The "type" of every request so far, in order.
  std::vector<std::string> request_types() const;
  // Waits until at least `count` requests have arrived.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Connections accepted so far and connections still open.
  int connections_accepted() const;
  int connections_open() const;
  // Waits until no accepted connection is open any more.
  bool wait_for_no_open_connection(
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool session_under_configuration() const;
  // Closes every connection left silent by a stall step, as a daemon that
  // gives up would. Only writes to a pipe, so a signal handler may call it.
  void close_stalled_connections() const;
  std::vector<std::vector<std::string>> started_sessions() const;
  std::vector<std::vector<std::string>> started_environments() const;

 private:
  // A reply held back by a delay, and the request it answers.
  struct ScheduledReply {
    std::chrono::steady_clock::time_point due;
    std::string frame;
    std::size_t request = 0;
  };
  struct Connection {
    UniqueFd fd;
    int number = 0;
    bool stalled = false;
    std::optional<ScheduledReply> scheduled{};
  };
  // What became of a connection after a request.
  enum class Served { Open, ClosedByClient, DroppedByFake };
  // The greetd-like state: one session at a time, global across connections.
  struct ModelState {
    bool configuring = false;
    bool authenticated = false;
    bool failed = false;
    std::size_t prompt_index = 0;
  };

  struct Started {
    std::vector<std::string> cmd;
    std::vector<std::string> env;
  };
  // What one request gets: the step taken for it (numbered `request`), the
  // reply payload when the step replies, and the session it started.
  struct TakenStep {
    Step step;
    std::string reply{};
    std::size_t request = 0;
    std::optional<Started> started{};
  };
  // What to poll: the wake-up pipe, the listener, then one entry for each
  // connection; and how long until the next delayed reply is due.
  struct Watch {
    std::vector<pollfd> descriptors;
    int timeout_ms = -1;
  };

  explicit FakeGreetd(Options options);
  void serve();
  Watch watch() const;
  void accept_connection();
  // Reads from, or writes a delayed reply to, each connection that is due.
  void serve_connections(const std::vector<pollfd>& watched);
  // Forgets connections that ended; `dropped` when the fake ended one.
  void forget_connections(const std::vector<int>& finished, bool dropped);
  // Closes every connection a stall step left silent.
  void end_stalled_connections();
  Served handle_frame(Connection& connection);
  // One request's payload, or what became of the connection instead.
  static std::expected<std::string, Served> read_request(int fd);
  TakenStep take_step(const RecordedRequest& record);
  Served carry_out(Connection& connection, const TakenStep& taken);
  // Writes a delayed reply that has come due.
  Served send_scheduled(Connection& connection);
  // greetd cancels the session when its side of a connection fails.
  void drop_session();
  // These run under mutex_; a started session is handed back for the callback.
  std::string model_answer(const std::string& type, const std::string& payload,
                           std::optional<Started>& started);
  std::string model_prompt_answer(const std::optional<std::string>& response);
  void note_scripted_reply(const std::string& type, const std::string& payload,
                           const std::string& reply, std::optional<Started>& started);

  Options options_;
  std::string own_directory_;
  std::string socket_path_;
  UniqueFd listener_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::vector<Connection> connections_;
  std::size_t next_step_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ModelState model_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::vector<std::string>> started_;
  std::vector<std::vector<std::string>> started_env_;
  int accepted_ = 0;
  int open_ = 0;

  std::thread server_;
};

}  // namespace orlune::fake_greetd
