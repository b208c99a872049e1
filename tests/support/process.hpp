#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace orlune::testing {

struct ProcessResult {
  int exit_status = -1;  // -1 when killed by a signal or timed out
  bool timed_out = false;
  std::string standard_output;
  std::string standard_error;
};

struct ProcessOptions {
  // "NAME=value" adds or replaces a variable; "NAME" alone removes it.
  std::vector<std::string> environment;
  std::string standard_input;
  std::chrono::milliseconds timeout{30000};
  // Where standard output goes: a pipe (read into standard_output), a
  // pseudo-terminal (read the same way; its line ends arrive as "\r\n"), or
  // this file.
  enum class Output { Pipe, Terminal, File };
  Output output = Output::Pipe;
  std::filesystem::path output_file = {};
};

// Runs a program to its end and collects its output.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

struct SpawnRequest {
  std::vector<std::string> argv;
  // The whole environment, "NAME=value" each (see environment_with).
  std::vector<std::string> environment;
  // Descriptors for standard output and error; -1 keeps this process's.
  int standard_output = -1;
  int standard_error = -1;
  // A descriptor the child gets as descriptor 3.
  int inherited = -1;
};

// Starts a program in a process group of its own (so that it and everything
// it starts can be killed at once) with /dev/null as standard input, and
// returns at once. Throws std::runtime_error when it cannot be started.
pid_t spawn_in_own_group(SpawnRequest request);

// Kills the process group of `pid` and reaps `pid`; nothing for pid <= 0.
void kill_group_and_reap(pid_t pid);

// Calls `condition` every `interval` until it holds (true) or `timeout`
// has passed (false).
template <typename Condition>
bool poll_until(Condition condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

// This process's environment with `changes` applied: "NAME=value" sets or
// replaces a variable, "NAME" alone removes it.
std::vector<std::string> environment_with(const std::vector<std::string>& changes);

// The environment change for a child that runs GTK (the greeter, or a test
// program's own child on a screen of its own): AddressSanitizer keeps all
// its checks, LeakSanitizer is off. At exit LeakSanitizer stops every thread
// to scan memory, and with GTK's and Mesa's threads its tracer has crashed
// on a busy machine, failing a child whose every check had passed. The test
// programs themselves keep leak detection.
std::string without_leak_detection();

// The path of the greeter binary and of the sandbox script.
std::string greeter_binary();
std::string sandbox_script();

// A temporary directory removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` (creating directories) and returns the path.
  std::filesystem::path write(const std::string& relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

bool running_as_root();

// The text of a small file (e.g. under /proc); what could be read, and
// empty when it cannot be opened. A file of /proc whose process ends while
// it is read fails the read (ESRCH) rather than reaching its end.
std::string read_file(const std::filesystem::path& file);

// Whether process `pid` exists and is not a zombie: one that has ended runs
// no more, whether or not its parent has reaped it yet.
bool process_runs(int pid);

// Replaces the variable timestamp at the start of each log line with "TS"
// and drops colour, so whole lines can be compared.
std::vector<std::string> normalised_log_lines(const std::string& output);

}  // namespace orlune::testing
