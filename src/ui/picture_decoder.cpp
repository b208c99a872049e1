#include "ui/picture_decoder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "support/error.hpp"
#include "support/fd.hpp"

namespace orlune::ui {

namespace {

using Clock = std::chrono::steady_clock;

// How long a killed decoder is given to be gone before it is left behind.
constexpr std::chrono::milliseconds kReapGrace{1000};

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

// Owns the spawn's file actions and attributes.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// The decoder as a child: killed and reaped when dropped, unless it has
// already been reaped.
class Child {
 public:
  Child(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!reaped_) kill_and_reap();
  }

  int pidfd() const { return pidfd_.get(); }

  // The wait status once it has ended, without waiting.
  std::optional<int> ended() {
    if (reaped_) return status_;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = status;
      return status;
    }
    return std::nullopt;
  }

  // Kills it and waits a little for it to go. A process stuck in a file
  // system that never answers cannot die until it does; it is left behind
  // rather than holding up whoever asked for the picture.
  void kill_and_reap() {
    ::kill(pid_, SIGKILL);
    pollfd exited{pidfd_.get(), POLLIN, 0};
    ::poll(&exited, 1, static_cast<int>(kReapGrace.count()));
    ended();
  }

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  bool reaped_ = false;
  int status_ = 0;
};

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

std::expected<decoder::Reply, DecoderFailure> run_picture_decoder(
    const std::string& program, const decoder::DecodeRequest& request,
    std::chrono::milliseconds deadline) {
  const auto started = Clock::now();
  const auto give_up = started + deadline;

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return failure("decoder could not be started: " + os_error_text(errno));
  }
  UniqueFd reply_end(ends[0]);
  UniqueFd decoder_end(ends[1]);

  SpawnSetup setup;
  // Descriptors 0 and 1 and nothing else: every other descriptor of the
  // greeter is closed in the child, close-on-exec or not.
  posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions_, decoder_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, STDERR_FILENO);
  // Its own session, default signal handling and no blocked signal,
  // whatever the spawning thread had.
  sigset_t no_signals;
  sigset_t all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&setup.attributes_, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attributes_, &all_signals);
  posix_spawnattr_setflags(&setup.attributes_,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> arguments = decoder::request_arguments(request);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  char* no_environment[] = {nullptr};

  pid_t pid = -1;
  // posix_spawn starts the child without copying the greeter's memory
  // (vfork-style), which is sound in a process with many threads.
  if (int error = ::posix_spawn(&pid, program.c_str(), &setup.actions_, &setup.attributes_,
                                argv.data(), no_environment);
      error != 0) {
    return failure("decoder could not be started: " + os_error_text(error));
  }
  // glibc 2.36 declares pidfd_open without C linkage for C++.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  Child child(pid, std::move(pidfd));
  decoder_end.reset();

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
      const ssize_t got = ::read(reply_end.get(), chunk, sizeof chunk);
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
    pollfd watched[2] = {{reply_end.get(), POLLIN, 0}, {child.pidfd(), POLLIN, 0}};
    // Without a pidfd (an old kernel), the end is looked for every 10 ms.
    const int wait_ms =
        child.pidfd() >= 0 ? remaining_ms(give_up) : std::min(remaining_ms(give_up), 10);
    if (reply_closed) watched[0].fd = -1;
    if (::poll(watched, 2, wait_ms) < 0 && errno != EINTR) break;
    too_long = !drain();
    status = child.ended();
    if (!status && Clock::now() >= give_up) break;
  }
  // It has ended: whatever it wrote is in the pipe.
  if (status && !too_long) too_long = !drain();
  const auto candidate = decoder::reply_candidate(bytes, request);
  if (too_long) return failure("malformed reply", candidate);
  if (!status) {
    // Out of time: a reply still being written counts as none.
    child.kill_and_reap();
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

}  // namespace orlune::ui
