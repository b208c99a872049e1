#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/greeter_run.hpp"
#include "support/process.hpp"

// The real greeter on several real Wayland outputs: a nested cage whose
// wlroots Wayland backend opens one window per output (WLR_WL_OUTPUTS)
// inside a headless sway, both with the pixman renderer, so that it runs
// anywhere, without a GPU or a seat. sway and cage refuse to run as root:
// they, the fake greetd and the greeter run as an unprivileged account, in
// runtime directories of their own made fresh for each run. Failures to set
// the run up throw std::runtime_error with what is known.
namespace orlune::testing {

struct OutputSize {
  int width = 1280;
  int height = 800;
};

struct NestedOutputsOptions {
  // The outputs, WL-1 first, placed left to right in the host and in the
  // order cage lays them out (its default mode "extend" puts them side by
  // side, top edges aligned). At most 2304 wide and 1200 high together,
  // the headless host's size.
  std::vector<OutputSize> outputs = {{1024, 768}, {1280, 800}};
  // Options for cage before its "--", besides -d (no decorations), e.g.
  // {"-m", "last"}.
  std::vector<std::string> cage_arguments{};
  // The greeter's fixtures, as for GreeterRun; `screen` is not used.
  GreeterRunOptions greeter{};
};

class NestedOutputs {
 public:
  // Starts the host and cage, sizes the outputs, waits until cage reports
  // them at those sizes, then starts the greeter under the fake greetd and
  // returns once its window shows on every output.
  explicit NestedOutputs(NestedOutputsOptions options = {});
  NestedOutputs(const NestedOutputs&) = delete;
  NestedOutputs& operator=(const NestedOutputs&) = delete;
  // Stops the greeter (cage ends with its client), then the host.
  ~NestedOutputs();

  // "WL-1", "WL-2", ...: the outputs cage has now.
  std::vector<std::string> outputs() const;
  // One output as cage shows it (grim -o NAME against cage's socket).
  Screenshot screenshot(std::string_view output) const;
  // Waits until two shots in a row of `output` are equal and returns the last.
  Screenshot settled_screenshot(std::string_view output,
                                std::chrono::milliseconds timeout = 30s) const;
  // Waits until a settled shot of `output` satisfies `condition`; returns it,
  // or the last shot taken when the deadline passed.
  Screenshot wait_for_screen(std::string_view output,
                             const std::function<bool(const Screenshot&)>& condition,
                             std::chrono::milliseconds timeout = 60s) const;

  // Unplugs an output: its window in the host is closed, which ends the
  // output in cage. Returns once cage no longer has it.
  void remove_output(std::string_view output);
  // Gives an output a new size. Returns once cage shows it at that size.
  void resize_output(std::string_view output, OutputSize size);

  // Keys as from a keyboard with the US layout: text as typed (ASCII), and
  // key names such as "Return", "BackSpace" or "CapsLock" (see
  // tests/support/wayland-keys).
  void type(std::string_view text) const;
  void key(std::string_view name) const;

  // The fake greetd's and the greeter's standard output so far.
  std::string output() const;
  // Waits until `text` occurs at least `count` times in the output.
  bool wait_for_output(std::string_view text, int count = 1,
                       std::chrono::milliseconds timeout = 60s) const;
  // True until the greeter under the fake greetd has ended.
  bool greeter_running() const;

 private:
  std::vector<std::string> as_account(std::vector<std::string> command) const;
  void send_keys(const std::vector<std::string>& keys) const;
  std::string swaymsg(const std::vector<std::string>& arguments) const;
  std::string host_tree() const;
  // The host's criteria for the window of `output` ("[con_id=N]").
  std::string criteria(std::string_view output) const;
  void place_outputs(const std::vector<OutputSize>& sizes);
  std::string diagnostics() const;
  void stop();

  TempDir work_;
  uid_t uid_ = 65534;
  gid_t gid_ = 65534;
  std::string host_socket_;
  std::string cage_socket_;
  std::string sway_ipc_;
  pid_t host_pid_ = -1;
  pid_t cage_root_pid_ = -1;
  // The host's window of each output, by the output's name.
  std::map<std::string, long> output_windows_;
};

}  // namespace orlune::testing
