/*
 * Plays the server side of a greetd-like login protocol on a Unix socket: each request and reply
 * is a 32-bit length followed by JSON. One server thread polls a wake pipe, the listener and the
 * connections, reads a request, takes the next script step or falls back to a built-in login
 * model, then sends, delays, cuts short or withholds the reply. Script position and login state
 * are shared by the connections, so steps are used up in the order requests arrive. What other
 * threads may ask for is guarded by mutex_, and changed_ wakes those who wait. Hooks run on the
 * server thread with that mutex released.
 */
#include "fake_greetd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

namespace orlune::fake_greetd {

using Json = nlohmann::ordered_json;

namespace reply {
std::string success() { return R"({"type":"success"})"; }
// nlohmann reads a braced list of pairs that each start with a string as an object, and
// ordered_json keeps the keys in the order written here.
std::string error(std::string_view description) {
  return Json{{"type", "error"}, {"error_type", "error"}, {"description", description}}.dump();
}
// The type stays "error" and only error_type differs, so reply_type() gives "error" for this reply
// as well.
std::string auth_error(std::string_view description) {
  return Json{{"type", "error"}, {"error_type", "auth_error"}, {"description", description}}.dump();
}
std::string auth_message(std::string_view kind, std::string_view text) {
  return Json{{"type", "auth_message"}, {"auth_message_type", kind}, {"auth_message", text}}.dump();
}
}  // namespace reply

namespace {
std::string fmt_line(int line_number, const std::string& message) {
  return "script line " + std::to_string(line_number) + ": " + message;
}

// "N BYTES": a 32-bit length prefix to announce, then the bytes that follow
// it (possibly none).
struct PartialFrame {
  std::uint32_t length;
  std::string bytes;
};

// The number must fill everything up to the first space and fit 32 bits. "8 abc" gives length 8
// and bytes "abc", "8" gives length 8 and no bytes, while "", "8x", "-1" and 4294967296 give
// nullopt. The length is not compared with the bytes, since a mismatch is what the steps using it
// want.
std::optional<PartialFrame> parse_partial_frame(std::string_view rest) {
  const auto gap = rest.find(' ');
  const std::string_view number = rest.substr(0, gap);
  std::uint32_t length = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), length);
  if (ec != std::errc{} || ptr != number.data() + number.size()) return std::nullopt;
  return PartialFrame{
      length, gap == std::string_view::npos ? std::string{} : std::string(rest.substr(gap + 1))};
}
}  // namespace

namespace {

// Declared ahead because parse_delayed_step and parse_step call each other.
Result<Step> parse_step(std::string_view line, int line_number);

// "after MS STEP": STEP, which must reply, held back for MS milliseconds.
Result<Step> parse_delayed_step(std::string_view rest, int line_number) {
  const auto gap = rest.find(' ');
  const std::string_view number = rest.substr(0, gap);
  unsigned milliseconds = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), milliseconds);
  // A missing gap has to be refused here: gap + 1 would wrap round to 0, and the number itself
  // would be parsed as the step.
  if (ec != std::errc{} || ptr != number.data() + number.size() || gap == std::string_view::npos) {
    return std::unexpected(
        Error(fmt_line(line_number, "after needs milliseconds and then a step")));
  }
  // The inner step may itself be an "after". The outer delay is then written last and wins: "after
  // 5 after 9 model" waits 5 ms, not 14.
  auto delayed = parse_step(rest.substr(gap + 1), line_number);
  if (!delayed) return delayed;
  const std::chrono::milliseconds delay{milliseconds};
  // Only Model and Reply get a delay; truncated, stall and close are turned down below.
  if (auto* model = std::get_if<step::Model>(&*delayed)) {
    model->delay = delay;
  } else if (auto* scripted = std::get_if<step::Reply>(&*delayed)) {
    scripted->delay = delay;
  } else {
    return std::unexpected(Error(fmt_line(line_number, "after needs a step that replies")));
  }
  return delayed;
}

// One step from one line of a script (neither blank nor a comment).
Result<Step> parse_step(std::string_view line, int line_number) {
  const auto space = line.find(' ');
  const std::string_view keyword = line.substr(0, space);
  // Only the first space separates, so further spaces belong to the text: "secret  Code:" keeps
  // one leading space in its prompt.
  const std::string_view rest =
      space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
  if (keyword == "after") return parse_delayed_step(rest, line_number);
  if (keyword == "model") return step::Model{};
  if (keyword == "success") return step::Reply{reply::success()};
  if (keyword == "error") return step::Reply{reply::error(rest)};
  if (keyword == "auth-error") return step::Reply{reply::auth_error(rest)};
  // These three keywords double as the auth_message_type on the wire. The fourth type, "error",
  // needs the keyword error-message below, because plain "error" already stands for an error
  // reply.
  if (keyword == "visible" || keyword == "secret" || keyword == "info") {
    return step::Reply{reply::auth_message(keyword, rest)};
  }
  if (keyword == "error-message") return step::Reply{reply::auth_message("error", rest)};
  // The text goes out as the payload without being checked as JSON, so a script can send malformed
  // replies under a correct length.
  if (keyword == "raw") return step::Reply{std::string(rest)};
  if (keyword == "truncated") {
    auto frame = parse_partial_frame(rest);
    if (!frame) {
      return std::unexpected(
          Error(fmt_line(line_number, "truncated needs a length from 0 to 4294967295")));
    }
    return step::Truncated{frame->length, std::move(frame->bytes)};
  }
  if (keyword == "close") return step::Close{};
  // A bare stall leaves the length unset and sends nothing. "stall 0" is different: it sends a
  // prefix announcing zero bytes.
  if (keyword == "stall" && rest.empty()) return step::Stall{};
  if (keyword == "stall") {
    auto frame = parse_partial_frame(rest);
    if (!frame) {
      return std::unexpected(
          Error(fmt_line(line_number, "stall takes a length from 0 to 4294967295")));
    }
    return step::Stall{frame->length, std::move(frame->bytes)};
  }
  return std::unexpected(
      Error(fmt_line(line_number, "unknown step '" + std::string(keyword) + "'")));
}

}  // namespace

// Stops at the first bad line and returns its error without the steps before it. Empty text gives
// an empty script, which leaves every request to the model.
Result<std::vector<Step>> parse_script(std::string_view text) {
  std::vector<Step> steps;
  int line_number = 0;
  while (!text.empty()) {
    // Counted before blank lines and comments are skipped, so the number in an error matches the
    // line in the script.
    ++line_number;
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only a # in the first column makes a comment, and lines are not trimmed: " model" has an
    // empty keyword and fails as unknown step ''.
    if (line.empty() || line.front() == '#') continue;
    auto step = parse_step(line, line_number);
    if (!step) return std::unexpected(std::move(step.error()));
    steps.push_back(std::move(*step));
  }
  return steps;
}

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // by default end the whole process. send may take only part of the bytes, hence the loop.
    ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Fills the whole buffer or returns false. End of stream part way through counts as failure just
// like an error, and size 0 succeeds without touching the socket.
bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// Uses the machine's own byte order, the same as read_request() does for incoming lengths.
std::string length_prefix(std::uint32_t length) {
  std::string bytes(sizeof length, '\0');
  std::memcpy(bytes.data(), &length, sizeof length);
  return bytes;
}

// Anything other than an array gives an empty list, and items that are not strings are skipped:
// ["a", 1, "b"] becomes a, b.
std::vector<std::string> string_array(const Json& value) {
  std::vector<std::string> items;
  if (!value.is_array()) return items;
  for (const auto& item : value) {
    if (item.is_string()) items.push_back(item.get<std::string>());
  }
  return items;
}

// Returns an empty string when the payload is not JSON or has no string "type", which can happen
// with raw steps.
std::string reply_type(const std::string& payload) {
  try {
    Json json = Json::parse(payload);
    if (json.is_object() && json.contains("type") && json["type"].is_string()) {
      return json["type"].get<std::string>();
    }
  } catch (const std::exception&) {
  }
  return {};
}

constexpr std::uint32_t largest_request = 16 * 1024 * 1024;

// A request as the fake reports it: its type, and the payload with any
// answer masked.
RecordedRequest record_request(int connection, const std::string& payload) {
  // The payload is kept as received next to the masked form, because the model still has to
  // compare the real answer. Log masked, not payload.
  RecordedRequest record{connection, payload, {}, {}};
  try {
    Json request = Json::parse(payload);
    // type stays empty unless the payload is an object with a string "type". A non-empty type
    // therefore proves the payload is an object, and the start_session branches rely on that when
    // they index it by key.
    if (request.is_object() && request.contains("type") && request["type"].is_string()) {
      record.type = request["type"].get<std::string>();
    }
    if (request.is_object() && request.contains("response") && request["response"].is_string()) {
      request["response"] = "****";
    }
    record.masked = request.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    // Gives only the size, since an answer cannot be found and masked in text that does not parse.
    record.masked = "(not JSON, " + std::to_string(payload.size()) + " bytes)";
  }
  return record;
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return std::nullopt;
  return object[key].get<std::string>();
}

// The built-in model asks for a visible answer first when told to, then
// for the password.
std::size_t model_prompt_count(const LoginModel& login) { return login.visible_prompt ? 2 : 1; }

std::string model_prompt(const LoginModel& login, std::size_t index) {
  if (login.visible_prompt && index == 0)
    return reply::auth_message("visible", visible_prompt_text);
  return reply::auth_message("secret", password_prompt);
}

}  // namespace

FakeGreetd::FakeGreetd(Options options) : options_(std::move(options)) {}

// Each early return destroys the half-built object, whose destructor copes with a thread that was
// never started. The thread comes last because serve() uses the listener and both pipe ends from
// its first round.
Result<std::unique_ptr<FakeGreetd>> FakeGreetd::start(Options options) {
  std::unique_ptr<FakeGreetd> fake(new FakeGreetd(std::move(options)));
  if (fake->options_.socket_path.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orlune-fake-greetd.XXXXXX");
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real directory name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected(Error("could not create a socket directory: " + os_error_text(errno)));
    }
    fake->own_directory_ = pattern;
    fake->socket_path_ = pattern + "/greetd.sock";
  } else {
    fake->socket_path_ = fake->options_.socket_path;
  }

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is refused too, to leave room for the terminating zero that the zeroed address
  // provides. With Linux's 108-byte sun_path the longest path accepted is 107 bytes.
  if (fake->socket_path_.size() >= sizeof address.sun_path) {
    return std::unexpected(Error("socket path too long: " + fake->socket_path_));
  }
  std::memcpy(address.sun_path, fake->socket_path_.data(), fake->socket_path_.size());
  fake->listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fake->listener_ ||
      ::bind(fake->listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fake->listener_.get(), 16) != 0) {
    return std::unexpected(
        Error("could not listen on " + fake->socket_path_ + ": " + os_error_text(errno)));
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) {
    return std::unexpected(Error("pipe: " + os_error_text(errno)));
  }
  fake->wake_read_.reset(wake[0]);
  fake->wake_write_.reset(wake[1]);
  // Captures the raw pointer, which stays valid when the unique_ptr is moved to the caller because
  // the object itself does not move.
  fake->server_ = std::thread([raw = fake.get()] { raw->serve(); });
  return fake;
}

FakeGreetd::~FakeGreetd() {
  // The thread uses this object's members, so it must be woken and joined before anything is torn
  // down. Any byte but 'r' ends serve().
  if (server_.joinable()) {
    (void)!::write(wake_write_.get(), "x", 1);
    server_.join();
  }
  listener_.reset();
  std::error_code ignored;
  if (!own_directory_.empty()) {
    std::filesystem::remove_all(own_directory_, ignored);
  } else if (!socket_path_.empty()) {
    std::filesystem::remove(socket_path_, ignored);
  }
}

// Apart from construction and destruction, connections_ is touched only from this loop, so it is
// read without the lock. Entry 0 of the descriptors is the wake pipe, entry 1 the listener, and
// entry n + 2 belongs to connections_[n].
void FakeGreetd::serve() {
  for (;;) {
    Watch watched = watch();
    if (::poll(watched.descriptors.data(), watched.descriptors.size(), watched.timeout_ms) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched.descriptors[0].revents != 0) {
      char wake = 'x';
      // Takes one byte per round; further bytes stay in the pipe and make the next poll return at
      // once.
      if (::read(wake_read_.get(), &wake, 1) != 1 || wake != 'r') break;
      end_stalled_connections();
      // Erasing connections has shifted their positions, so the polled descriptors no longer line
      // up and a fresh watch() is needed.
      continue;
    }
    if (watched.descriptors[1].revents & POLLIN) accept_connection();
    serve_connections(watched.descriptors);
  }
  connections_.clear();
  std::lock_guard lock(mutex_);
  // Lets wait_for_no_open_connection() finish once the loop has stopped.
  open_ = 0;
  changed_.notify_all();
}

FakeGreetd::Watch FakeGreetd::watch() const {
  Watch watched{{{wake_read_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}}};
  // A connection waiting for a delayed reply is not read meanwhile.
  const auto now = std::chrono::steady_clock::now();
  for (const auto& connection : connections_) {
    // poll ignores a negative descriptor: not even a hang-up is reported.
    watched.descriptors.push_back({connection.scheduled ? -1 : connection.fd.get(), POLLIN, 0});
    if (connection.scheduled) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(connection.scheduled->due - now).count();
      const int wait = static_cast<int>(std::max<long long>(left, 0));
      // A negative timeout means no reply is pending yet and poll may wait without limit; after
      // that the earliest due time wins.
      watched.timeout_ms = watched.timeout_ms < 0 ? wait : std::min(watched.timeout_ms, wait);
    }
  }
  return watched;
}

void FakeGreetd::accept_connection() {
  UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!accepted) return;
  std::lock_guard lock(mutex_);
  // The running total doubles as the connection's number. It never goes down, so a number is not
  // reused after a connection ends.
  connections_.push_back({std::move(accepted), ++accepted_});
  ++open_;
  changed_.notify_all();
}

void FakeGreetd::serve_connections(const std::vector<pollfd>& watched) {
  std::vector<int> finished;
  bool dropped = false;
  // A connection accepted since the poll has no entry yet: its turn comes next time.
  for (std::size_t index = 2; index < watched.size(); ++index) {
    // The index holds because new connections are appended at the end and nothing is erased until
    // the loop is over.
    Connection& connection = connections_[index - 2];
    Served served = Served::Open;
    if (connection.scheduled) {
      if (std::chrono::steady_clock::now() < connection.scheduled->due) continue;
      served = send_scheduled(connection);
    } else if (watched[index].revents != 0) {
      served = handle_frame(connection);
    }
    if (served == Served::Open) continue;
    finished.push_back(connection.number);
    // Only an end caused by the fake resets the login state. When the client hangs up, a session
    // under configuration stays, and another connection can carry it on or cancel it.
    if (served == Served::DroppedByFake) dropped = true;
  }
  if (!finished.empty()) forget_connections(finished, dropped);
}

void FakeGreetd::forget_connections(const std::vector<int>& finished, bool dropped) {
  std::erase_if(connections_, [&](const Connection& c) {
    return std::find(finished.begin(), finished.end(), c.number) != finished.end();
  });
  {
    std::lock_guard lock(mutex_);
    if (dropped) drop_session();
    open_ -= static_cast<int>(finished.size());
    changed_.notify_all();
  }
  // Called after the lock is released, so a hook may use requests(), connections_open() and the
  // like without deadlocking.
  if (options_.on_connection_closed) {
    for (int number : finished) options_.on_connection_closed(number);
  }
}

void FakeGreetd::end_stalled_connections() {
  const auto before = connections_.size();
  std::erase_if(connections_, [](const Connection& c) { return c.stalled; });
  std::lock_guard lock(mutex_);
  // Resets the login state only if a connection was really ended; an 'r' with nothing stalled
  // changes nothing.
  if (before != connections_.size()) drop_session();
  open_ -= static_cast<int>(before - connections_.size());
  changed_.notify_all();
}

// The caller must hold mutex_.
void FakeGreetd::drop_session() { model_ = ModelState{}; }

FakeGreetd::Served FakeGreetd::send_scheduled(Connection& connection) {
  // The reply is moved out and the slot cleared before writing, so the next watch() polls this
  // connection again. connection.scheduled must be set on entry.
  ScheduledReply reply = std::move(*connection.scheduled);
  connection.scheduled.reset();
  if (!write_all(connection.fd.get(), reply.frame)) return Served::DroppedByFake;
  // The hook gets the payload without its 4-byte length prefix, and only once the whole frame has
  // been written.
  if (options_.on_reply) options_.on_reply(reply.request, reply.frame.substr(4));
  return Served::Open;
}

FakeGreetd::Served FakeGreetd::handle_frame(Connection& connection) {
  auto payload = read_request(connection.fd.get());
  if (!payload) return payload.error();
  const RecordedRequest record = record_request(connection.number, *payload);
  // The step is taken before the hooks run, so a hook already sees this request in requests() and
  // its effect on the session. The reply goes out only after the hooks return.
  const TakenStep taken = take_step(record);
  if (options_.on_request) options_.on_request(record);
  if (taken.started && options_.on_session_started)
    options_.on_session_started(taken.started->cmd, taken.started->env);
  return carry_out(connection, taken);
}

std::expected<std::string, FakeGreetd::Served> FakeGreetd::read_request(int fd) {
  char prefix[4];
  if (!read_all(fd, prefix, sizeof prefix)) return std::unexpected(Served::ClosedByClient);
  std::uint32_t length = 0;
  std::memcpy(&length, prefix, sizeof length);
  // Checked before the payload is allocated, so a bogus length cannot demand up to 4 GiB. Exactly
  // 16 MiB is still accepted.
  if (length > largest_request) return std::unexpected(Served::DroppedByFake);
  std::string payload(length, '\0');
  if (!read_all(fd, payload.data(), payload.size())) return std::unexpected(Served::ClosedByClient);
  return payload;
}

// The next script step, else the model; both change the model's state as
// greetd's would change.
FakeGreetd::TakenStep FakeGreetd::take_step(const RecordedRequest& record) {
  TakenStep taken{step::Model{}};
  std::lock_guard lock(mutex_);
  requests_.push_back(record);
  // The request's number, counted from 1 over all connections; on_reply passes it on to pair a
  // reply with its request.
  taken.request = requests_.size();
  // Once the script is used up, the Model set above remains and the login model answers from there
  // on.
  if (next_step_ < options_.script.size()) taken.step = options_.script[next_step_++];
  if (std::holds_alternative<step::Model>(taken.step)) {
    taken.reply = model_answer(record.type, record.payload, taken.started);
  } else if (auto* scripted = std::get_if<step::Reply>(&taken.step)) {
    taken.reply = scripted->payload;
    // Keeps the login state in step with what the client was told, so that a later model step can
    // continue from it.
    note_scripted_reply(record.type, record.payload, taken.reply, taken.started);
  }
  if (taken.started) {
    started_.push_back(taken.started->cmd);
    started_env_.push_back(taken.started->env);
  }
  changed_.notify_all();
  return taken;
}

FakeGreetd::Served FakeGreetd::carry_out(Connection& connection, const TakenStep& taken) {
  const int fd = connection.fd.get();
  if (auto* truncated = std::get_if<step::Truncated>(&taken.step)) {
    // "truncated 10 abc" announces ten bytes, sends three and ends the connection, leaving the
    // client in the middle of a frame.
    write_all(fd, length_prefix(truncated->length) + truncated->bytes);
    return Served::DroppedByFake;
  }
  if (std::holds_alternative<step::Close>(taken.step)) return Served::DroppedByFake;
  if (auto* stall = std::get_if<step::Stall>(&taken.step)) {
    if (stall->length) write_all(fd, length_prefix(*stall->length) + stall->bytes);
    // The connection stays open and polled, so a client hang-up is still noticed.
    // close_stalled_connections() is what ends it from this side.
    connection.stalled = true;
    return Served::Open;
  }
  std::chrono::milliseconds delay{0};
  if (auto* model = std::get_if<step::Model>(&taken.step)) delay = model->delay;
  if (auto* scripted = std::get_if<step::Reply>(&taken.step)) delay = scripted->delay;
  // Immediate replies take the same route as delayed ones: the slot is filled first because
  // send_scheduled() takes its frame from there.
  connection.scheduled = ScheduledReply{
      std::chrono::steady_clock::now() + delay,
      length_prefix(static_cast<std::uint32_t>(taken.reply.size())) + taken.reply, taken.request};
  if (delay.count() > 0) return Served::Open;
  return send_scheduled(connection);
}

std::string FakeGreetd::model_answer(const std::string& type, const std::string& payload,
                                     std::optional<Started>& started) {
  const LoginModel& login = options_.model;
  // Parsing with exceptions off yields a discarded value for bad JSON. string_member() treats that
  // as having no such member, and the type is empty in that case, so no branch indexes it.
  Json request = Json::parse(payload, nullptr, false);

  if (type == "create_session") {
    // A failed login still counts as configuring, so it needs cancel_session, or a start_session
    // that fails, before a new one can be created.
    if (model_.configuring) return reply::error(busy_description);
    model_ = ModelState{.configuring = true};
    return model_prompt(login, 0);
  }
  if (type == "post_auth_message_response") {
    return model_prompt_answer(string_member(request, "response"));
  }
  if (type == "start_session") {
    // greetd takes the session out of configuration first, whatever the
    // start then comes to.
    if (!model_.configuring) return reply::error("no session under configuration");
    const ModelState taken = std::exchange(model_, ModelState{});
    if (!taken.authenticated) return reply::error("session is not ready");
    if (login.fail_start) return reply::error(start_refused_description);
    // Indexing a missing key adds a null, which string_array() turns into an empty list, so cmd
    // and env may be left out.
    started = Started{string_array(request["cmd"]), string_array(request["env"])};
    return reply::success();
  }
  if (type == "cancel_session") {
    const ModelState cancelled = std::exchange(model_, ModelState{});
    // The state is already cleared here, so a failed session reports its error once and a second
    // cancel_session succeeds.
    if (cancelled.failed) return reply::error(ended_session_description);
    return reply::success();
  }
  return reply::error("unknown request");
}

// The answer to the prompt on screen: the next prompt, success after the
// password, or an auth_error that ends PAM's side of the session.
std::string FakeGreetd::model_prompt_answer(const std::optional<std::string>& response) {
  const LoginModel& login = options_.model;
  if (!model_.configuring) return reply::error("no session under configuration");
  if (model_.failed) return reply::error(ended_session_description);
  if (model_.authenticated) return reply::error("no authentication in progress");
  const std::size_t prompt_count = model_prompt_count(login);
  // The visible prompt takes any answer unless one is configured.
  std::optional<std::string> expected = login.visible_answer;
  // The last prompt is always the password. With a visible prompt the count is 2, so index 0
  // checks visible_answer and index 1 the password; without one the count is 1 and index 0 is the
  // password.
  if (model_.prompt_index + 1 == prompt_count) expected = login.password;
  // A missing response compares unequal to any expected answer and fails the login; if nothing is
  // expected it passes.
  if (expected && response != expected) {
    model_.failed = true;
    return reply::auth_error(auth_error_description);
  }
  // With two prompts the index goes from 0 to 1 and the password prompt follows, then from 1 to 2
  // and the login is authenticated.
  if (++model_.prompt_index < prompt_count) return model_prompt(login, model_.prompt_index);
  model_.authenticated = true;
  return reply::success();
}

// Called with mutex_ held. Scripted replies to post_auth_message_response change nothing, so a
// later model step still expects the answer to the prompt it had reached.
void FakeGreetd::note_scripted_reply(const std::string& type, const std::string& payload,
                                     const std::string& answer, std::optional<Started>& started) {
  const std::string answered = reply_type(answer);
  // Any reply not of type "error" opens the session, even a raw one that is not JSON. A session
  // already under configuration keeps its progress.
  if (type == "create_session" && answered != "error" && !model_.configuring) {
    model_ = ModelState{.configuring = true};
  } else if (type == "cancel_session") {
    model_ = ModelState{};
  } else if (type == "start_session") {
    model_ = ModelState{};
    // The session is gone whatever the reply, but only a scripted success counts as started.
    if (answered == "success") {
      Json request = Json::parse(payload, nullptr, false);
      started = Started{string_array(request["cmd"]), string_array(request["env"])};
    }
  }
}

std::vector<RecordedRequest> FakeGreetd::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, because the server thread may append at any time.
  return requests_;
}

std::vector<std::string> FakeGreetd::request_types() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> types;
  for (const auto& request : requests_) types.push_back(request.type);
  return types;
}

bool FakeGreetd::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting, so requests that have already arrived return true at
  // once. On timeout the result is whether the count has been reached by then.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

int FakeGreetd::connections_accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

int FakeGreetd::connections_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool FakeGreetd::wait_for_no_open_connection(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return open_ == 0; });
}

// Only signals the server thread and returns before the connections are ended;
// wait_for_no_open_connection() can be used to wait for the effect.
void FakeGreetd::close_stalled_connections() const { (void)!::write(wake_write_.get(), "r", 1); }

bool FakeGreetd::session_under_configuration() const {
  std::lock_guard lock(mutex_);
  return model_.configuring;
}

std::vector<std::vector<std::string>> FakeGreetd::started_sessions() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::vector<std::vector<std::string>> FakeGreetd::started_environments() const {
  std::lock_guard lock(mutex_);
  return started_env_;
}

}  // namespace orlune::fake_greetd
