#pragma once

#include <chrono>
#include <filesystem>
#include <string>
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
};

// Runs a program to its end and collects its output.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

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

// Whether process `pid` exists and is not a zombie: one that has ended runs
// no more, whether or not its parent has reaped it yet.
bool process_runs(int pid);

// Replaces the variable timestamp at the start of each log line with "TS"
// and drops colour, so whole lines can be compared.
std::vector<std::string> normalised_log_lines(const std::string& output);

}  // namespace orlune::testing
