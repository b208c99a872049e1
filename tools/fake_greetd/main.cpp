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
//   --fail-start       refuse every start_session ("session start refused")
//   --password TEXT    the right password instead of "demo"
//   --script FILE      a script of replies (below)
//
// Output on standard output, one line per event, flushed at once:
//   request: {"type":"create_session","username":"alice"}
//   request: {"type":"post_auth_message_response","response":"****"}
//   session: /usr/bin/sway --unsupported-gpu
// Requests are shown as compact JSON with any answer replaced by "****";
// "session:" names the command of a started session, elements joined by one
// space.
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
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
  std::cerr << "orlune-fake-greetd: " << problem << "\n"
            << "usage: orlune-fake-greetd [--visible-prompt] [--fail-start] [--password TEXT] "
               "[--script FILE] -- COMMAND [ARG...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> command;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument == "--") {
      command.assign(argv + index + 1, argv + argc);
      break;
    }
    if (argument == "--visible-prompt") {
      options.model.visible_prompt = true;
    } else if (argument == "--fail-start") {
      options.model.fail_start = true;
    } else if (argument == "--password" && index + 1 < argc) {
      options.model.password = argv[++index];
    } else if (argument == "--script" && index + 1 < argc) {
      std::ifstream file(argv[++index], std::ios::binary);
      if (!file) return usage(std::string("cannot read script ") + argv[index]);
      std::stringstream text;
      text << file.rdbuf();
      auto steps = orlune::fake_greetd::parse_script(text.str());
      if (!steps) return usage(steps.error().message());
      options.script = std::move(*steps);
    } else {
      return usage("unknown option " + argument);
    }
  }
  if (command.empty()) return usage("no command given");

  std::mutex output;
  auto print = [&output](const std::string& line) {
    std::lock_guard lock(output);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
  options.on_request = [&](const orlune::fake_greetd::RecordedRequest& request) {
    print("request: " + request.masked + "\n");
  };
  options.on_session_started = [&](const std::vector<std::string>& cmd,
                                   const std::vector<std::string>&) {
    std::string line = "session:";
    for (const auto& word : cmd) line += " " + word;
    print(line + "\n");
  };

  auto fake = FakeGreetd::start(std::move(options));
  if (!fake) {
    std::cerr << "orlune-fake-greetd: " << fake.error().message() << "\n";
    return 1;
  }

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "GREETD_SOCK=", 12) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("GREETD_SOCK=" + (*fake)->socket_path());
  std::vector<char*> argument_pointers;
  for (auto& word : command) argument_pointers.push_back(word.data());
  argument_pointers.push_back(nullptr);
  std::vector<char*> environment_pointers;
  for (auto& entry : environment) environment_pointers.push_back(entry.data());
  environment_pointers.push_back(nullptr);

  pid_t child = 0;
  const int spawn_error = posix_spawnp(&child, command[0].c_str(), nullptr, nullptr,
                                       argument_pointers.data(), environment_pointers.data());
  if (spawn_error != 0) {
    std::cerr << "orlune-fake-greetd: cannot run " << command[0] << ": "
              << std::strerror(spawn_error) << "\n";
    return 127;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
