#include "directory/client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "decoder/client.hpp"
#include "support/error.hpp"
#include "support/fd.hpp"
#include "support/process_deadline.hpp"
#include "support/spawn.hpp"

namespace orlune::directory {

namespace {

// The longest a lookup may take, however busy the machine.
constexpr std::chrono::seconds kLongestWait{30};
// How long a killed lookup is given to be gone before it is left behind.
constexpr std::chrono::milliseconds kReapGrace{200};
// More than any passwd line of a sane directory; a longer line is no reply.
constexpr std::size_t kLongestLine = 64 * 1024;

std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                 : "signal " + std::to_string(signal);
}

// Why a name has no answer from a lookup that has ended.
std::string reason_for(int status) {
  if (WIFSIGNALED(status)) return "lookup killed by " + signal_name(WTERMSIG(status));
  if (WEXITSTATUS(status) == 0) return "no answer";
  return "lookup exited with status " + std::to_string(WEXITSTATUS(status));
}

// A started lookup: its process and the read end of its output, which does
// not block.
struct StartedLookup {
  SpawnedChild child;
  UniqueFd output;
};

Result<StartedLookup> start(const std::string& program, const std::vector<std::string>& usernames) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    return std::unexpected(Error(os_error_text(errno)));
  UniqueFd output(ends[0]);
  UniqueFd child_output(ends[1]);
  ::fcntl(child_output.get(), F_SETFL, 0);
  std::vector<std::string> arguments = {program, "--"};
  arguments.insert(arguments.end(), usernames.begin(), usernames.end());
  SpawnSetup setup;
  // Nothing but its output: no terminal, no socket of the greeter's, no
  // environment (the name service reads /etc/nsswitch.conf, not it).
  setup.input_from_null_device();
  setup.pass_descriptor(child_output.get(), STDOUT_FILENO);
  setup.close_descriptors_from(STDERR_FILENO);
  setup.own_session();
  setup.default_signals();
  auto child = setup.start(arguments, ChildEnvironment::exactly({}), ProgramLookup::ExactPath);
  if (!child) return std::unexpected(child.error());
  return StartedLookup{std::move(*child), std::move(output)};
}

// Kills the lookup unless it has ended, and reaps it when it goes within
// the grace; a process stuck in a file system is left behind.
void finish(SpawnedChild& child) {
  ::kill(child.pid, SIGKILL);
  pollfd exited{child.pidfd.get(), POLLIN, 0};
  ::poll(&exited, child.pidfd ? 1 : 0, static_cast<int>(kReapGrace.count()));
  ::waitpid(child.pid, nullptr, WNOHANG);
}

// The replies of the lines read so far; what follows the last line feed
// waits for more.
class Lines {
 public:
  explicit Lines(std::vector<NamedReply>& replies) : replies_(replies) {}

  // False once the pipe is closed (or broken).
  bool read_from(int pipe) {
    char chunk[16 * 1024];
    for (;;) {
      const ssize_t got = ::read(pipe, chunk, sizeof chunk);
      if (got > 0) {
        pending_.append(chunk, static_cast<std::size_t>(got));
        take_lines();
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        return got < 0 && errno == EAGAIN;
      }
    }
  }

 private:
  void take_lines() {
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      if (auto reply = parse_reply(std::string_view(pending_).substr(0, end))) {
        replies_.push_back(std::move(*reply));
      }
      pending_.erase(0, end + 1);
    }
    if (pending_.size() > kLongestLine) pending_.clear();
  }

  std::vector<NamedReply>& replies_;
  std::string pending_;
};

// What the lookup wrote before it closed its output, ended, or ran out of
// time; `status` once it has ended.
std::vector<NamedReply> read_replies(StartedLookup& lookup, std::chrono::milliseconds deadline,
                                     std::optional<int>& status) {
  std::vector<NamedReply> replies;
  Lines lines(replies);
  ProcessDeadline time_allowed(lookup.child.pid, deadline, kLongestWait);
  bool open = true;
  for (;;) {
    pollfd watched[2] = {{open ? lookup.output.get() : -1, POLLIN, 0},
                         {lookup.child.pidfd.get(), POLLIN, 0}};
    // Without a pidfd (an old kernel), the end is looked for every 10 ms.
    const int left = milliseconds_until(time_allowed.give_up());
    if (::poll(watched, 2, lookup.child.pidfd ? left : std::min(left, 10)) < 0 && errno != EINTR) {
      break;
    }
    if (open) open = lines.read_from(lookup.output.get());
    int ended = 0;
    if (::waitpid(lookup.child.pid, &ended, WNOHANG) == lookup.child.pid) {
      status = ended;
      // Whatever it wrote is in the pipe.
      if (open) lines.read_from(lookup.output.get());
      break;
    }
    if (time_allowed.passed()) break;
  }
  return replies;
}

}  // namespace

std::string account_lookup_program() {
  std::error_code error;
  const auto running = std::filesystem::read_symlink("/proc/self/exe", error);
  return decoder::picture_decoder_program_for(error ? std::string() : running.string(),
                                              ORLUNE_BUILD_DIR, ORLUNE_BUILT_ACCOUNT_LOOKUP,
                                              ORLUNE_INSTALLED_ACCOUNT_LOOKUP);
}

std::vector<NamedReply> look_up_accounts(const std::string& program,
                                         const std::vector<std::string>& usernames,
                                         std::chrono::milliseconds deadline) {
  std::vector<NamedReply> answered;
  std::string unanswered = "timed out";
  if (!usernames.empty()) {
    auto lookup = start(program, usernames);
    if (!lookup) {
      unanswered = "lookup could not be started: " + lookup.error().message();
    } else {
      std::optional<int> status;
      answered = read_replies(*lookup, deadline, status);
      if (status) {
        unanswered = reason_for(*status);
      } else {
        finish(lookup->child);
      }
    }
  }
  // In the order asked, each name once, whatever the program wrote.
  std::vector<NamedReply> replies;
  replies.reserve(usernames.size());
  for (const std::string& username : usernames) {
    auto reply = std::ranges::find(answered, username, &NamedReply::username);
    replies.push_back(reply != answered.end() ? std::move(*reply)
                                              : NamedReply{username, reply::Failed{unanswered}});
  }
  return replies;
}

}  // namespace orlune::directory
