// screen_reader_stand_in: stands in for a screen reader such as orca and
// records what happens to it.
//
//   screen_reader_stand_in RECORD_FILE [OPTION...]
//
// Appends one line per event to RECORD_FILE, each written at once:
//   started pid=P pgid=G ppid=Q     when it starts
//   stdin /dev/null                 what its standard input is (a path)
//   fds 0 1 2                       its open descriptors
//   sigpipe default|ignored         how it finds SIGPIPE
//   env NAME=value                  one line per environment variable
//   ready                           after the lines above
//   helper pid=H                    with --helper: a second process in its group
//   setsid-helper pid=H sid=S       with --setsid-helper: one in a session of its own
//   signal TERM|INT|HUP             for each of these signals it receives
// Options:
//   --ignore-term   records SIGTERM and goes on (to be killed)
//   --helper        forks a helper that stays in the group, ignores SIGTERM
//                   and waits, like a speech server started by the reader
//   --setsid-helper forks a helper that leaves for a session of its own,
//                   ignores SIGTERM and waits, like a daemon started by the
//                   reader: no signal to the reader's group reaches it
//   --exit          exits at once after "ready"
// Without --ignore-term it exits with status 0 after a SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

extern char** environ;

namespace {

int record_fd = -1;
bool ignore_term = false;

void record(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] ssize_t written = ::write(record_fd, text.data(), text.size());
}

// Only async-signal-safe calls in here.
void on_signal(int signal) {
  const char* line = signal == SIGTERM  ? "signal TERM\n"
                     : signal == SIGINT ? "signal INT\n"
                                        : "signal HUP\n";
  [[maybe_unused]] ssize_t written = ::write(record_fd, line, std::strlen(line));
  if (signal == SIGTERM && !ignore_term) ::_exit(0);
}

std::string open_descriptors() {
  std::string list;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // The listing's own descriptor is not one it was given.
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;
    list += " " + entry.path().filename().string();
  }
  return list;
}

// Forks a helper in a session of its own that says so once it is there.
void start_setsid_helper() {
  int ends[2];
  if (::pipe(ends) != 0) return;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    ::signal(SIGTERM, SIG_IGN);
    const pid_t session = ::setsid();
    [[maybe_unused]] ssize_t written = ::write(ends[1], &session, sizeof session);
    ::close(ends[1]);
    for (;;) ::pause();
  }
  ::close(ends[1]);
  pid_t session = -1;
  [[maybe_unused]] ssize_t got = ::read(ends[0], &session, sizeof session);
  ::close(ends[0]);
  record("setsid-helper pid=" + std::to_string(child) + " sid=" + std::to_string(session));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  bool helper = false;
  bool setsid_helper = false;
  bool exit_at_once = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    ignore_term = ignore_term || option == "--ignore-term";
    helper = helper || option == "--helper";
    setsid_helper = setsid_helper || option == "--setsid-helper";
    exit_at_once = exit_at_once || option == "--exit";
  }
  // Listed before the record file is opened, so that it is not counted.
  const std::string descriptors = open_descriptors();
  record_fd = ::open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (record_fd < 0) return 2;

  struct sigaction old_pipe {};
  ::sigaction(SIGPIPE, nullptr, &old_pipe);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);

  record("started pid=" + std::to_string(::getpid()) + " pgid=" + std::to_string(::getpgrp()) +
         " ppid=" + std::to_string(::getppid()));
  std::error_code error;
  record("stdin " + std::filesystem::read_symlink("/proc/self/fd/0", error).string());
  record("fds" + descriptors);
  record(std::string("sigpipe ") + (old_pipe.sa_handler == SIG_IGN ? "ignored" : "default"));
  for (char** entry = environ; *entry != nullptr; ++entry) record(std::string("env ") + *entry);
  record("ready");
  if (exit_at_once) return 0;

  if (helper) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::signal(SIGTERM, SIG_IGN);
      for (;;) ::pause();
    }
    record("helper pid=" + std::to_string(child));
  }
  if (setsid_helper) start_setsid_helper();
  for (;;) ::pause();
}
