#include "decoder/client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "support/error.hpp"
#include "support/fd.hpp"
#include "support/spawn.hpp"

namespace orlune::decoder {

namespace {

using Clock = std::chrono::steady_clock;

// The longest a decoder may take, however busy the machine.
constexpr std::chrono::seconds kLongestWait{30};

// How long a killed decoder is given to be gone before it is left behind.
constexpr std::chrono::milliseconds kReapGrace{1000};

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

// How long the process has waited for a processor while runnable, from
// /proc/PID/schedstat (its second field, in nanoseconds); none when the
// kernel does not say.
std::optional<std::chrono::nanoseconds> time_queued(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long running = 0;
  unsigned long long waiting = 0;
  if (!(schedstat >> running >> waiting)) return std::nullopt;
  return std::chrono::nanoseconds(waiting);
}

std::unexpected<DecoderFailure> failure(std::string reason,
                                        std::optional<std::size_t> candidate = std::nullopt) {
  return std::unexpected(DecoderFailure{std::move(reason), candidate});
}

std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                 : "signal " + std::to_string(signal);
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
  // it does: it is left behind rather than waited for.
  ::kill(pid_, SIGKILL);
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
  // The deadline is the decoder's own time: what it spends waiting for a
  // processor on a busy machine is added to it, up to kLongestWait in all.
  // A decoder that hangs (blocked in a file system, waiting on a lock) waits
  // for no processor and is killed on time.
  const auto sent = Clock::now();
  const auto never_later = sent + kLongestWait;
  const auto queued_at_start = time_queued(pid_);
  auto give_up = sent + deadline;
  const std::string request_bytes = decoder::encode_request(request);
  std::string_view unsent = request_bytes;
  while (!unsent.empty()) {
    const ssize_t sent = ::send(request_end_.get(), unsent.data(), unsent.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;  // it has gone: its end tells why
    unsent.remove_prefix(static_cast<std::size_t>(sent));
  }
  request_end_.reset();

  // Read the reply until the decoder closes it, and wait for it to end.
  const std::size_t largest = decoder::largest_reply(request);
  std::string bytes;
  bool reply_closed = false;
  bool too_long = false;
  // Reads what the pipe holds now; false once the reply is too long to be
  // one.
  auto drain = [&] {
    char chunk[64 * 1024];
    while (!reply_closed) {
      const ssize_t got = ::read(reply_end_.get(), chunk, sizeof chunk);
      if (got > 0) {
        bytes.append(chunk, static_cast<std::size_t>(got));
        if (bytes.size() > largest) return false;
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        reply_closed = true;
      } else if (errno == EAGAIN) {
        break;
      }
    }
    return true;
  };
  std::optional<int> status;
  while (!status && !too_long) {
    pollfd watched[2] = {{reply_end_.get(), POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
    // Without a pidfd (an old kernel), the end is looked for every 10 ms.
    const int wait_ms = pidfd_ ? remaining_ms(give_up) : std::min(remaining_ms(give_up), 10);
    if (reply_closed) watched[0].fd = -1;
    if (::poll(watched, 2, wait_ms) < 0 && errno != EINTR) break;
    const bool closed_before = reply_closed;
    too_long = !drain();
    if (reply_closed && !closed_before && !too_long) {
      // The decoder closes its output once the reply is whole: a sound
      // reply needs nothing more from it, not even its exit, which takes
      // a while for a process with every loader mapped. Anything else
      // waits for the end, which tells what went wrong.
      if (auto reply = decoder::parse_reply(bytes, request)) return std::move(*reply);
    }
    status = ended();
    if (!status && Clock::now() >= give_up) {
      const auto queued = time_queued(pid_);
      if (queued && queued_at_start) {
        give_up = std::min(never_later, sent + deadline + (*queued - *queued_at_start));
      }
      if (Clock::now() >= give_up) break;
    }
  }
  // It has ended: whatever it wrote is in the pipe.
  if (status && !too_long) too_long = !drain();
  const auto candidate = decoder::reply_candidate(bytes, request);
  if (too_long) return failure("malformed reply", candidate);
  if (!status) {
    // Out of time: a reply still being written counts as none.
    return failure("timed out", candidate);
  }
  if (WIFSIGNALED(*status)) {
    return failure("decoder killed by " + signal_name(WTERMSIG(*status)), candidate);
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
    return failure("decoder exited with status " + std::to_string(WEXITSTATUS(*status)), candidate);
  }
  auto reply = decoder::parse_reply(bytes, request);
  if (!reply) return failure(reply.error(), candidate);
  return std::move(*reply);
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
  std::optional<StartedDecoder> decoder;
  {
    std::lock_guard held(lock_);
    if (spare_) {
      decoder.emplace(std::move(*spare_));
      spare_.reset();
    }
  }
  std::string not_started;
  if (!decoder) start_decoder(program_, decoder, not_started);
  if (!decoder) return failure(std::move(not_started));
  auto reply = std::move(*decoder).decode(request, kDecoderDeadline);
  // A decoder that gave its reply may still be ending: it is reaped later,
  // off the way of the reply.
  std::lock_guard held(lock_);
  ending_.push_back(std::move(*decoder));
  return reply;
}

void SpareDecoder::start_spare() {
  std::vector<StartedDecoder> ended;
  std::lock_guard held(lock_);
  ended.swap(ending_);
  std::string not_started;
  if (!spare_) start_decoder(program_, spare_, not_started);
}

}  // namespace orlune::decoder
