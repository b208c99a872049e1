#include "decoder/client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "support/fd.hpp"
#include "support/process_deadline.hpp"
#include "support/spawn.hpp"

namespace orlune::decoder {

namespace {

using Clock = std::chrono::steady_clock;

// The longest a decoder may take, however busy the machine.
constexpr std::chrono::seconds kLongestWait{30};

// How long a killed decoder is given to be gone before it is left behind.
constexpr std::chrono::milliseconds kReapGrace{1000};

std::unexpected<DecoderFailure> failure(std::string reason,
                                        std::optional<std::size_t> candidate = std::nullopt) {
  return std::unexpected(DecoderFailure{std::move(reason), candidate});
}

std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                 : "signal " + std::to_string(signal);
}

// Sends the whole request through the socket, which takes writes without
// SIGPIPE whatever has become of the decoder. Stops early when the decoder
// has gone: its end tells why.
void send_request(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// The reply as it comes through the decoder's output pipe (which does not
// block), up to the longest a reply to the request can be.
class IncomingReply {
 public:
  IncomingReply(int pipe, std::size_t largest) : pipe_(pipe), largest_(largest) {}

  int pipe() const { return pipe_; }
  const std::string& bytes() const { return bytes_; }
  // The decoder has closed its output (or it can be read no more).
  bool closed() const { return closed_; }
  bool too_long() const { return too_long_; }

  // Reads what the pipe holds now. True when that read to the end of a
  // reply that is not too long to be one.
  bool drain() {
    if (closed_ || too_long_) return false;
    char chunk[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(pipe_, chunk, sizeof chunk);
      if (got > 0) {
        bytes_.append(chunk, static_cast<std::size_t>(got));
        too_long_ = bytes_.size() > largest_;
        if (too_long_) return false;
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        closed_ = true;
        return true;
      } else if (errno == EAGAIN) {
        return false;
      }
    }
  }

 private:
  int pipe_;
  std::size_t largest_;
  std::string bytes_;
  bool closed_ = false;
  bool too_long_ = false;
};

// Waits until the reply has more to read, the decoder has ended or the
// time is up; false when it cannot wait.
bool await_decoder(const IncomingReply& incoming, int pidfd, Clock::time_point give_up) {
  pollfd watched[2] = {{incoming.closed() ? -1 : incoming.pipe(), POLLIN, 0}, {pidfd, POLLIN, 0}};
  // Without a pidfd (an old kernel), the end is looked for every 10 ms.
  const int wait_ms =
      pidfd >= 0 ? milliseconds_until(give_up) : std::min(milliseconds_until(give_up), 10);
  return ::poll(watched, 2, wait_ms) >= 0 || errno == EINTR;
}

// What a run that gave no sound reply as soon as the reply was whole comes
// to: `status` once the decoder has ended, none when it ran out of time.
std::expected<decoder::Reply, DecoderFailure> outcome_of(std::optional<int> status,
                                                         const IncomingReply& incoming,
                                                         const decoder::DecodeRequest& request) {
  const auto candidate = decoder::reply_candidate(incoming.bytes(), request);
  if (incoming.too_long()) return failure("malformed reply", candidate);
  // Out of time: a reply still being written counts as none.
  if (!status) return failure("timed out", candidate);
  if (WIFSIGNALED(*status)) {
    return failure("decoder killed by " + signal_name(WTERMSIG(*status)), candidate);
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
    return failure("decoder exited with status " + std::to_string(WEXITSTATUS(*status)), candidate);
  }
  auto parsed = decoder::parse_reply(incoming.bytes(), request);
  if (!parsed) return failure(parsed.error(), candidate);
  return std::move(*parsed);
}

}  // namespace

std::string picture_decoder_program_for(std::string_view running_program,
                                        std::string_view build_directory,
                                        std::string_view built_decoder,
                                        std::string_view installed_decoder) {
  std::string inside(build_directory);
  if (!inside.ends_with('/')) inside.push_back('/');
  const bool from_build_tree = !build_directory.empty() && running_program.starts_with(inside);
  return std::string(from_build_tree ? built_decoder : installed_decoder);
}

std::string picture_decoder_program() {
  std::error_code error;
  const auto running = std::filesystem::read_symlink("/proc/self/exe", error);
  return picture_decoder_program_for(error ? std::string() : running.string(), ORLUNE_BUILD_DIR,
                                     ORLUNE_BUILT_DECODER, ORLUNE_INSTALLED_DECODER);
}

StartedDecoder::StartedDecoder(pid_t pid, UniqueFd pidfd, UniqueFd request_end, UniqueFd reply_end)
    : pid_(pid),
      pidfd_(std::move(pidfd)),
      request_end_(std::move(request_end)),
      reply_end_(std::move(reply_end)) {}

StartedDecoder::StartedDecoder(StartedDecoder&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      request_end_(std::move(other.request_end_)),
      reply_end_(std::move(other.reply_end_)) {}

StartedDecoder::~StartedDecoder() {
  if (pid_ > 0) kill_and_reap();
}

std::optional<int> StartedDecoder::ended() {
  int status = 0;
  if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return status;
  }
  return std::nullopt;
}

void StartedDecoder::kill_and_reap() {
  // A process stuck in a file system that never answers cannot die until
  // it does: it is left behind rather than waited for. Through its
  // descriptor, the signal reaches this decoder even if it has been reaped
  // by the greeter's way out, never a process that got its id since.
  if (pidfd_) {
    ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
  } else {
    ::kill(pid_, SIGKILL);
  }
  pollfd exited{pidfd_.get(), POLLIN, 0};
  ::poll(&exited, pidfd_ ? 1 : 0, static_cast<int>(kReapGrace.count()));
  if (!ended()) pid_ = -1;
}

std::expected<StartedDecoder, std::string> StartedDecoder::start(const std::string& program) {
  // The request goes through a socket, which can be written to without
  // SIGPIPE whatever has become of the decoder; the reply through a pipe.
  int request_ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, request_ends) != 0) {
    return std::unexpected("decoder could not be started: " + os_error_text(errno));
  }
  UniqueFd request_end(request_ends[0]);
  UniqueFd decoder_input(request_ends[1]);
  int reply_ends[2];
  if (::pipe2(reply_ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return std::unexpected("decoder could not be started: " + os_error_text(errno));
  }
  UniqueFd reply_end(reply_ends[0]);
  UniqueFd decoder_output(reply_ends[1]);
  // The decoder's end blocks: it waits for its request.
  ::fcntl(decoder_output.get(), F_SETFL, 0);

  SpawnSetup setup;
  // Descriptors 0 and 1 and nothing else: every other descriptor of the
  // greeter is closed in the child, close-on-exec or not.
  setup.pass_descriptor(decoder_input.get(), STDIN_FILENO);
  setup.pass_descriptor(decoder_output.get(), STDOUT_FILENO);
  setup.close_descriptors_from(STDERR_FILENO);
  // Its own session, default signal handling and no blocked signal,
  // whatever the spawning thread had.
  setup.own_session();
  setup.default_signals();
  auto child = setup.start({program}, ChildEnvironment::exactly({}), ProgramLookup::ExactPath);
  if (!child) return std::unexpected("decoder could not be started: " + child.error().message());
  return StartedDecoder(child->pid, std::move(child->pidfd), std::move(request_end),
                        std::move(reply_end));
}

std::expected<decoder::Reply, DecoderFailure> StartedDecoder::decode(
    const decoder::DecodeRequest& request, std::chrono::milliseconds deadline) && {
  ProcessDeadline time_allowed(pid_, deadline, kLongestWait);
  send_request(request_end_.get(), decoder::encode_request(request));
  request_end_.reset();

  // Read the reply until the decoder closes it, and wait for it to end.
  IncomingReply incoming(reply_end_.get(), decoder::largest_reply(request));
  std::optional<int> status;
  while (!status && !incoming.too_long()) {
    if (!await_decoder(incoming, pidfd_.get(), time_allowed.give_up())) break;
    if (incoming.drain()) {
      // The decoder closes its output once the reply is whole: a sound
      // reply needs nothing more from it, not even its exit, which takes
      // a while for a process with every loader mapped. Anything else
      // waits for the end, which tells what went wrong.
      if (auto whole = decoder::parse_reply(incoming.bytes(), request)) return std::move(*whole);
    }
    status = ended();
    if (!status && time_allowed.passed()) break;
  }
  // It has ended: whatever it wrote is in the pipe.
  if (status) incoming.drain();
  return outcome_of(status, incoming, request);
}

std::expected<decoder::Reply, DecoderFailure> run_picture_decoder(
    const std::string& program, const decoder::DecodeRequest& request,
    std::chrono::milliseconds deadline) {
  auto started = StartedDecoder::start(program);
  if (!started) return failure(std::move(started.error()));
  return std::move(*started).decode(request, deadline);
}

namespace {

// StartedDecoder::start into `into`, or why not into `why_not`.
[[gnu::noinline]] void start_decoder(const std::string& program,
                                     std::optional<StartedDecoder>& into, std::string& why_not) {
  auto started = StartedDecoder::start(program);
  if (started) {
    into.emplace(std::move(*started));
  } else {
    why_not = std::move(started.error());
  }
}

}  // namespace

std::expected<decoder::Reply, DecoderFailure> SpareDecoder::decode(
    const decoder::DecodeRequest& request) {
  std::optional<StartedDecoder> serving;
  {
    std::lock_guard held(lock_);
    if (spare_) {
      serving.emplace(std::move(*spare_));
      spare_.reset();
    }
  }
  std::string not_started;
  if (!serving) start_decoder(program_, serving, not_started);
  if (!serving) return failure(std::move(not_started));
  auto outcome = std::move(*serving).decode(request, kDecoderDeadline);
  // A decoder that gave its reply may still be ending: it is reaped later,
  // off the way of the reply.
  std::lock_guard held(lock_);
  ending_.push_back(std::move(*serving));
  return outcome;
}

void SpareDecoder::start_spare() {
  std::vector<StartedDecoder> ended;
  std::lock_guard held(lock_);
  ended.swap(ending_);
  if (held_) {
    wanted_while_held_ = true;
    return;
  }
  std::string not_started;
  if (!spare_) start_decoder(program_, spare_, not_started);
}

void SpareDecoder::release_spares() {
  std::lock_guard held(lock_);
  held_ = false;
  std::string not_started;
  if (std::exchange(wanted_while_held_, false) && !spare_) {
    start_decoder(program_, spare_, not_started);
  }
}

}  // namespace orlune::decoder
