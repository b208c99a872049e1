/*
 * Starts a private dbus-daemon and, if asked, python-dbusmock's logind on it, then talks to both
 * through gdbus run as a separate program. The constructor doesn't wait for the mock to claim its
 * name, so ready() must succeed before a test relies on it. Power calls are read back from the
 * mock's log file.
 */
#include "support/mock_logind.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>

#include "support/greeter_run.hpp"

extern char** environ;

namespace orlune::testing {

std::string gdbus_system(const std::string& address, std::vector<std::string> arguments) {
  std::vector<std::string> argv = {"gdbus", "call", "--system"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessOptions options;
  // With --system, gdbus takes its bus from this variable, which keeps the call off the machine's
  // own system bus.
  options.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + address};
  auto result = run_process(argv, options);
  return result.exit_status == 0 ? result.standard_output : "";
}

MockLogind::MockLogind(MockLogindOptions options) : logind_(options.logind) {
  auto daemon =
      run_process({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
  std::istringstream lines(daemon.standard_output);
  // The daemon prints its address on the first line and its process ID on the second. If it
  // printed nothing, the address stays empty and the ID -1, which ready() reports as false.
  std::getline(lines, address_);
  lines >> daemon_pid_;
  log_path_ = (directory_.path() / "calls.log").string();
  if (!logind_) return;

  std::string environment = "DBUS_SYSTEM_BUS_ADDRESS=" + address_;
  std::vector<char*> envp;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    // An inherited entry is left out, since with two of the same name the child might read the
    // wrong one.
    if (std::string_view(*variable).starts_with("DBUS_SYSTEM_BUS_ADDRESS=")) continue;
    envp.push_back(*variable);
  }
  envp.push_back(environment.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {"/usr/bin/python3", "-m",        "dbusmock",
                                   "--template",       "logind",    "--parameters",
                                   options.parameters, "--logfile", log_path_};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn(&mock_pid_, argv[0], nullptr, nullptr, argv.data(), envp.data());
}

// The mock is a child and is reaped before its log directory is removed. The daemon forked itself
// away, so it can be signalled but not waited for.
MockLogind::~MockLogind() {
  if (mock_pid_ > 0) {
    kill(mock_pid_, SIGTERM);
    waitpid(mock_pid_, nullptr, 0);
  }
  if (daemon_pid_ > 0) kill(daemon_pid_, SIGTERM);
}

bool MockLogind::ready() {
  if (address_.empty() || daemon_pid_ <= 0 || (logind_ && mock_pid_ <= 0)) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    const std::string owned = gdbus_system(
        address_, {"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                   "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.login1"});
    // gdbus prints "(true,)" or "(false,)". Without logind, "false" proves that the bus answers; a
    // failed call gives "", which matches neither, so polling goes on.
    if (owned.find(logind_ ? "true" : "false") != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::vector<std::string> MockLogind::calls() const {
  std::vector<std::string> calls;
  std::istringstream lines(read_file(log_path_));
  // A line such as "12.5 Reboot True" becomes "Reboot True"; lines for other methods are skipped.
  const std::regex call(R"(^[0-9.]+ (PowerOff|Reboot|Suspend|Hibernate) (.*)$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, call)) calls.push_back(match[1].str() + " " + match[2].str());
  }
  return calls;
}

bool MockLogind::emit_prepare_for_sleep(bool going_to_sleep) const {
  // Arguments are in GVariant text form, hence the inner quotes. A successful call prints "()", so
  // empty output means failure.
  return !gdbus_system(address_,
                       {"--dest", "org.freedesktop.login1", "--object-path",
                        "/org/freedesktop/login1", "--method",
                        "org.freedesktop.DBus.Mock.EmitSignal", "'org.freedesktop.login1.Manager'",
                        "'PrepareForSleep'", "'b'", going_to_sleep ? "[<true>]" : "[<false>]"})
              .empty();
}

int MockLogind::unique_names() const {
  std::string names = gdbus_system(
      address_, {"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                 "--method", "org.freedesktop.DBus.ListNames"});
  int count = 0;
  // Unique names start with a colon, so "':" finds their opening quotes: ['org.freedesktop.DBus',
  // ':1.0', ':1.1'] counts 2. The gdbus call's own connection is among them.
  for (std::size_t at = names.find("':"); at != std::string::npos; at = names.find("':", at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace orlune::testing
