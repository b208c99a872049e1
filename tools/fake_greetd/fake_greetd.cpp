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

namespace orlune::fake_greetd {

using Json = nlohmann::ordered_json;

namespace reply {
std::string success() { return R"({"type":"success"})"; }
std::string error(std::string_view description) {
  return Json{{"type", "error"}, {"error_type", "error"}, {"description", description}}.dump();
}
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

Result<std::vector<Step>> parse_script(std::string_view text) {
  std::vector<Step> steps;
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto space = line.find(' ');
    const std::string_view keyword = line.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    if (keyword == "model") {
      steps.emplace_back(step::Model{});
    } else if (keyword == "success") {
      steps.emplace_back(step::Reply{reply::success()});
    } else if (keyword == "error") {
      steps.emplace_back(step::Reply{reply::error(rest)});
    } else if (keyword == "auth-error") {
      steps.emplace_back(step::Reply{reply::auth_error(rest)});
    } else if (keyword == "visible" || keyword == "secret" || keyword == "info") {
      steps.emplace_back(step::Reply{reply::auth_message(keyword, rest)});
    } else if (keyword == "error-message") {
      steps.emplace_back(step::Reply{reply::auth_message("error", rest)});
    } else if (keyword == "raw") {
      steps.emplace_back(step::Reply{std::string(rest)});
    } else if (keyword == "truncated") {
      auto frame = parse_partial_frame(rest);
      if (!frame) {
        return std::unexpected(
            Error(fmt_line(line_number, "truncated needs a length from 0 to 4294967295")));
      }
      steps.emplace_back(step::Truncated{frame->length, std::move(frame->bytes)});
    } else if (keyword == "close") {
      steps.emplace_back(step::Close{});
    } else if (keyword == "stall" && rest.empty()) {
      steps.emplace_back(step::Stall{});
    } else if (keyword == "stall") {
      auto frame = parse_partial_frame(rest);
      if (!frame) {
        return std::unexpected(
            Error(fmt_line(line_number, "stall takes a length from 0 to 4294967295")));
      }
      steps.emplace_back(step::Stall{frame->length, std::move(frame->bytes)});
    } else {
      return std::unexpected(
          Error(fmt_line(line_number, "unknown step '" + std::string(keyword) + "'")));
    }
  }
  return steps;
}

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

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

std::string length_prefix(std::uint32_t length) {
  std::string bytes(sizeof length, '\0');
  std::memcpy(bytes.data(), &length, sizeof length);
  return bytes;
}

std::vector<std::string> string_array(const Json& value) {
  std::vector<std::string> items;
  if (!value.is_array()) return items;
  for (const auto& item : value) {
    if (item.is_string()) items.push_back(item.get<std::string>());
  }
  return items;
}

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

}  // namespace

FakeGreetd::FakeGreetd(Options options) : options_(std::move(options)) {}

Result<std::unique_ptr<FakeGreetd>> FakeGreetd::start(Options options) {
  std::unique_ptr<FakeGreetd> fake(new FakeGreetd(std::move(options)));
  if (fake->options_.socket_path.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orlune-fake-greetd.XXXXXX");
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
  fake->server_ = std::thread([raw = fake.get()] { raw->serve(); });
  return fake;
}

FakeGreetd::~FakeGreetd() {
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

void FakeGreetd::serve() {
  for (;;) {
    std::vector<pollfd> watched = {{wake_read_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    for (const auto& connection : connections_) watched.push_back({connection.fd.get(), POLLIN, 0});
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[0].revents != 0) {
      char wake = 'x';
      if (::read(wake_read_.get(), &wake, 1) != 1 || wake != 'r') break;
      const auto before = connections_.size();
      std::erase_if(connections_, [](const Connection& c) { return c.stalled; });
      std::lock_guard lock(mutex_);
      open_ -= static_cast<int>(before - connections_.size());
      changed_.notify_all();
      continue;
    }
    if (watched[1].revents & POLLIN) {
      UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (accepted) {
        std::lock_guard lock(mutex_);
        connections_.push_back({std::move(accepted), ++accepted_});
        ++open_;
        changed_.notify_all();
      }
    }
    std::vector<int> finished;
    for (std::size_t index = 2; index < watched.size(); ++index) {
      if (watched[index].revents == 0) continue;
      Connection& connection = connections_[index - 2];
      if (!handle_frame(connection)) finished.push_back(connection.number);
    }
    if (!finished.empty()) {
      std::erase_if(connections_, [&](const Connection& c) {
        return std::find(finished.begin(), finished.end(), c.number) != finished.end();
      });
      {
        std::lock_guard lock(mutex_);
        open_ -= static_cast<int>(finished.size());
        changed_.notify_all();
      }
      if (options_.on_connection_closed) {
        for (int number : finished) options_.on_connection_closed(number);
      }
    }
  }
  connections_.clear();
  std::lock_guard lock(mutex_);
  open_ = 0;
  changed_.notify_all();
}

bool FakeGreetd::handle_frame(Connection& connection) {
  const int fd = connection.fd.get();
  char prefix[4];
  if (!read_all(fd, prefix, sizeof prefix)) return false;
  std::uint32_t length = 0;
  std::memcpy(&length, prefix, sizeof length);
  if (length > largest_request) return false;
  std::string payload(length, '\0');
  if (!read_all(fd, payload.data(), payload.size())) return false;

  RecordedRequest record{connection.number, payload, {}, {}};
  Json request;
  try {
    request = Json::parse(payload);
    if (request.is_object() && request.contains("type") && request["type"].is_string()) {
      record.type = request["type"].get<std::string>();
    }
    Json masked = request;
    if (masked.is_object() && masked.contains("response") && masked["response"].is_string()) {
      masked["response"] = "****";
    }
    record.masked = masked.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    record.masked = "(not JSON, " + std::to_string(payload.size()) + " bytes)";
  }

  Step step = step::Model{};
  std::optional<Started> started;
  std::string answer;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(record);
    if (next_step_ < options_.script.size()) step = options_.script[next_step_++];
    if (std::holds_alternative<step::Model>(step)) {
      answer = model_answer(record.type, payload, started);
    } else if (auto* scripted = std::get_if<step::Reply>(&step)) {
      answer = scripted->payload;
      note_scripted_reply(record.type, payload, answer, started);
    }
    if (started) {
      started_.push_back(started->cmd);
      started_env_.push_back(started->env);
    }
    changed_.notify_all();
  }
  if (options_.on_request) options_.on_request(record);
  if (started && options_.on_session_started)
    options_.on_session_started(started->cmd, started->env);

  if (auto* truncated = std::get_if<step::Truncated>(&step)) {
    write_all(fd, length_prefix(truncated->length) + truncated->bytes);
    return false;
  }
  if (std::holds_alternative<step::Close>(step)) return false;
  if (auto* stall = std::get_if<step::Stall>(&step)) {
    if (stall->length) write_all(fd, length_prefix(*stall->length) + stall->bytes);
    connection.stalled = true;
    return true;
  }
  return write_all(fd, length_prefix(static_cast<std::uint32_t>(answer.size())) + answer);
}

std::string FakeGreetd::model_answer(const std::string& type, const std::string& payload,
                                     std::optional<Started>& started) {
  const LoginModel& login = options_.model;
  const std::size_t prompt_count = login.visible_prompt ? 2 : 1;
  auto prompt_at = [&](std::size_t index) {
    if (login.visible_prompt && index == 0)
      return reply::auth_message("visible", visible_prompt_text);
    return reply::auth_message("secret", password_prompt);
  };
  Json request = Json::parse(payload, nullptr, false);

  if (type == "create_session") {
    if (model_.configuring) return reply::error(busy_description);
    model_ = ModelState{.configuring = true};
    return prompt_at(0);
  }
  if (type == "post_auth_message_response") {
    if (!model_.configuring || model_.authenticated || model_.failed) {
      return reply::error("no authentication in progress");
    }
    const bool is_password = model_.prompt_index + 1 == prompt_count;
    if (!is_password && login.visible_answer) {
      const Json& answer = request["response"];
      if (!answer.is_string() || answer.get<std::string>() != *login.visible_answer) {
        model_.failed = true;
        return reply::auth_error(auth_error_description);
      }
    }
    if (is_password) {
      const Json& answer = request["response"];
      if (!answer.is_string() || answer.get<std::string>() != login.password) {
        model_.failed = true;
        return reply::auth_error(auth_error_description);
      }
    }
    if (++model_.prompt_index < prompt_count) return prompt_at(model_.prompt_index);
    model_.authenticated = true;
    return reply::success();
  }
  if (type == "start_session") {
    if (!model_.authenticated) return reply::error("session not yet authenticated");
    if (login.fail_start) return reply::error(start_refused_description);
    model_ = ModelState{};
    started = Started{string_array(request["cmd"]), string_array(request["env"])};
    return reply::success();
  }
  if (type == "cancel_session") {
    model_ = ModelState{};
    return reply::success();
  }
  return reply::error("unknown request");
}

void FakeGreetd::note_scripted_reply(const std::string& type, const std::string& payload,
                                     const std::string& answer, std::optional<Started>& started) {
  const std::string answered = reply_type(answer);
  if (type == "create_session" && answered != "error" && !model_.configuring) {
    model_ = ModelState{.configuring = true};
  } else if (type == "cancel_session") {
    model_ = ModelState{};
  } else if (type == "start_session" && answered == "success") {
    model_ = ModelState{};
    Json request = Json::parse(payload, nullptr, false);
    started = Started{string_array(request["cmd"]), string_array(request["env"])};
  }
}

std::vector<RecordedRequest> FakeGreetd::requests() const {
  std::lock_guard lock(mutex_);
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
