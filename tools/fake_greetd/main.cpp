// orlune-fake-greetd: runs a command against a scripted stand-in for greetd.
//
//   orlune-fake-greetd [OPTIONS] -- COMMAND [ARG...]
//
// Listens on a Unix socket in a fresh private temporary directory, runs
// COMMAND with GREETD_SOCK naming that socket, and exits with COMMAND's exit
// status (128 + N when it was killed by signal N). Standard input, output and
// error are passed through to COMMAND.
//
// By default every user name is accepted with one secret prompt "Password:"
// whose right answer is "demo"; a wrong answer gets an auth_error
// ("pam_authenticate: AUTH_ERR"). Like greetd 0.9, a session left under
// configuration (an accepted create_session not yet cancelled nor started)
// makes every later create_session fail with "a session is already being
// configured".
//
// Options:
//   --visible-prompt   ask a visible "Verification code:" (any answer) before
//                      the password prompt
//   --visible-answer TEXT  the visible prompt accepts only TEXT (else an
//                      auth_error, as for a wrong password)
//   --fail-start       refuse every start_session ("session start refused")
//   --password TEXT    the right password instead of "demo"
//   --script FILE      a script of replies (below)
//   --timing           also print when each request arrived and when its
//                      reply went out (below)
//
// Output on standard output, one line per event, flushed at once:
//   request: {"type":"create_session","username":"alice"}
//   request: {"type":"post_auth_message_response","response":"****"}
//   session: /usr/bin/sway --unsupported-gpu
//   closed: connection 1
// Requests are shown as compact JSON with any answer replaced by "****";
// "session:" names the command of a started session, elements joined by one
// space (as greetd joins them for its shell); "closed:" tells that a
// connection ended, numbered from 1 in the order they were accepted.
// With --timing, two more kinds of line, T in milliseconds since the fake
// started and N the number of the request (1 for the first, over every
// connection):
//   timing: 5012.345 request 3
//   timing: 5012.901 reply 3
//
// Script format: one step per line, consumed in order, one for each request
// received (over every connection); once the script is used up the default
// behaviour answers. Blank lines and lines starting with '#' are skipped.
//   model               answer as the default behaviour would
//   success             {"type":"success"}
//   error TEXT          an "error" reply with error_type "error"
//   auth-error TEXT     an "error" reply with error_type "auth_error"
//   visible TEXT        an auth_message of kind "visible" (also: secret,
//   secret TEXT           info, and error-message for kind "error")
//   info TEXT
//   error-message TEXT
//   raw PAYLOAD         one frame holding PAYLOAD verbatim (garbage, unknown
//                       types, ...)
//   truncated N BYTES   a length prefix announcing N bytes, then BYTES, then
//                       the connection is closed (e.g. "truncated 4294967295 {")
//   close               close the connection without answering (EOF)
//   stall               never answer; keep the connection open
//   stall N BYTES       a length prefix announcing N bytes, then BYTES, then
//                       silence with the connection open (a reply stuck
//                       mid-frame)
//   after MS STEP       STEP (model or one that replies) after MS
//                       milliseconds of silence, e.g. "after 5000 secret
//                       Password:"; meanwhile that connection is not read
//                       and the others are served
//
// SIGUSR1 closes every connection a stall step left open, so a test decides
// when a stalled greetd finally gives up.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fake_greetd.hpp"

extern char** environ;

namespace {

using orlune::fake_greetd::FakeGreetd;
using orlune::fake_greetd::Options;

int usage(const std::string& problem) {
  std::cerr
      << "orlune-fake-greetd: " << problem << "\n"
      << "usage: orlune-fake-greetd [--visible-prompt] [--visible-answer TEXT] [--fail-start] "
         "[--password TEXT] [--script FILE] [--timing] -- COMMAND [ARG...]\n";
  return 2;
}

struct CommandLine {
  Options options;
  bool timing = false;
  std::vector<std::string> command;
};

// The options and the command; a problem with them is told with the usage.
std::expected<CommandLine, std::string> parse_command_line(int argc, char** argv) {
  CommandLine line;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument == "--") {
      line.command.assign(argv + index + 1, argv + argc);
      break;
    }
    if (argument == "--visible-prompt") {
      line.options.model.visible_prompt = true;
    } else if (argument == "--visible-answer" && index + 1 < argc) {
      line.options.model.visible_answer = argv[++index];
    } else if (argument == "--timing") {
      line.timing = true;
    } else if (argument == "--fail-start") {
      line.options.model.fail_start = true;
    } else if (argument == "--password" && index + 1 < argc) {
      line.options.model.password = argv[++index];
    } else if (argument == "--script" && index + 1 < argc) {
      std::ifstream file(argv[++index], std::ios::binary);
      if (!file) return std::unexpected(std::string("cannot read script ") + argv[index]);
      std::stringstream text;
      text << file.rdbuf();
      auto steps = orlune::fake_greetd::parse_script(text.str());
      if (!steps) return std::unexpected(steps.error().message());
      line.options.script = std::move(*steps);
    } else {
      return std::unexpected("unknown option " + argument);
    }
  }
  if (line.command.empty()) return std::unexpected("no command given");
  return line;
}

// The lines on standard output, each written whole and flushed at once:
// the server thread writes them.
class Report {
 public:
  explicit Report(bool timing) : timing_(timing) {}

  // Makes the fake tell this report what happens.
  void attach(Options& options) {
    options.on_request = [this](const orlune::fake_greetd::RecordedRequest& request) {
      ++requests_seen_;
      if (timing_) timing_line("request", requests_seen_);
      print("request: " + request.masked + "\n");
    };
    if (timing_) {
      options.on_reply = [this](std::size_t request, const std::string&) {
        timing_line("reply", request);
      };
    }
    options.on_session_started = [this](const std::vector<std::string>& cmd,
                                        const std::vector<std::string>&) {
      std::string session_line = "session:";
      for (const auto& word : cmd) session_line += " " + word;
      print(session_line + "\n");
    };
    options.on_connection_closed = [this](int number) {
      print("closed: connection " + std::to_string(number) + "\n");
    };
  }

 private:
  void print(const std::string& line) {
    std::lock_guard lock(output_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  void timing_line(std::string_view what, std::size_t number) {
    const std::chrono::duration<double, std::milli> since =
        std::chrono::steady_clock::now() - started_at_;
    char line[96];
    std::snprintf(line, sizeof line, "timing: %.3f %.*s %zu\n", since.count(),
                  static_cast<int>(what.size()), what.data(), number);
    print(line);
  }

  const bool timing_;
  const std::chrono::steady_clock::time_point started_at_ = std::chrono::steady_clock::now();
  std::size_t requests_seen_ = 0;
  std::mutex output_;
};

// This process's environment with GREETD_SOCK naming the fake's socket.
std::vector<std::string> environment_with_socket(const std::string& socket_path) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "GREETD_SOCK=", 12) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("GREETD_SOCK=" + socket_path);
  return environment;
}

std::vector<char*> pointers_to(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts the command with no signal blocked; 0, or the error number.
int spawn_command(std::vector<std::string> command, std::vector<std::string> environment,
                  pid_t& child) {
  std::vector<char*> argument_pointers = pointers_to(command);
  std::vector<char*> environment_pointers = pointers_to(environment);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t nothing_blocked;
  sigemptyset(&nothing_blocked);
  posix_spawnattr_setsigmask(&attributes, &nothing_blocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const int spawn_error = posix_spawnp(&child, command[0].c_str(), nullptr, &attributes,
                                       argument_pointers.data(), environment_pointers.data());
  posix_spawnattr_destroy(&attributes);
  return spawn_error;
}

// Serves SIGUSR1 until the child ends; its exit status as a shell gives it.
int wait_for_child(pid_t child, const sigset_t& awaited, const FakeGreetd& fake) {
  int status = 0;
  for (;;) {
    int received = 0;
    if (sigwait(&awaited, &received) != 0) continue;
    if (received == SIGUSR1) {
      fake.close_stalled_connections();
    } else if (waitpid(child, &status, WNOHANG) == child) {
      break;
    }
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  auto line = parse_command_line(argc, argv);
  if (!line) return usage(line.error());
  Report report(line->timing);
  report.attach(line->options);

  // SIGUSR1 and the child's end are taken with sigwait below: blocked here,
  // before any thread starts, so they wait for the main thread alone.
  sigset_t awaited;
  sigemptyset(&awaited);
  sigaddset(&awaited, SIGUSR1);
  sigaddset(&awaited, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &awaited, nullptr);

  auto fake = FakeGreetd::start(std::move(line->options));
  if (!fake) {
    std::cerr << "orlune-fake-greetd: " << fake.error().message() << "\n";
    return 1;
  }
  pid_t child = 0;
  if (const int spawn_error =
          spawn_command(line->command, environment_with_socket((*fake)->socket_path()), child);
      spawn_error != 0) {
    std::cerr << "orlune-fake-greetd: cannot run " << line->command[0] << ": "
              << std::strerror(spawn_error) << "\n";
    return 127;
  }
  return wait_for_child(child, awaited, **fake);
}
