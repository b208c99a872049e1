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

// The real greeter on real Wayland outputs, under a headless sway with the
// pixman renderer, so that it runs anywhere, without a GPU or a seat:
// either straight on sway, which gives a full-screen window one output, or
// inside a nested cage whose wlroots Wayland backend opens one window per
// output (WLR_WL_OUTPUTS) in sway and stretches its one client over all of
// them. sway and cage refuse to run as root: they, the fake greetd and the
// greeter run as an unprivileged account (nobody), in runtime directories
// made fresh for each run. Failures to set the run up throw
// std::runtime_error with what is known.
namespace orlune::testing {

enum class Compositor {
  // cage in its default mode, "extend": the outputs side by side, top
  // edges aligned, in the order WL-1, WL-2, ...; one window over them all.
  NestedCage,
  // sway alone: outputs HEADLESS-1, HEADLESS-2, ... side by side; the
  // greeter's full-screen window covers the first.
  Sway,
};

// An output's mode in device pixels, and its scale (sway only: cage's
// nested outputs are always at scale 1).
struct OutputMode {
  int width = 1280;
  int height = 800;
  int scale = 1;
};

struct WaylandRunOptions {
  Compositor compositor = Compositor::NestedCage;
  std::vector<OutputMode> outputs = {{1024, 768}, {1280, 800}};
  // Options for cage before its "--", besides -d (no decorations), e.g.
  // {"-m", "last"}.
  std::vector<std::string> cage_arguments{};
  // The nested cage is started as greetd starts it, through
  // orlune-greeter-session ("orlune-greeter-session -- cage -d -- ..."),
  // which reads the keyboard and language from the sandbox's /etc.
  bool through_launcher = false;
  // The greeter's fixtures, as for GreeterRun; `screen` is not used.
  GreeterRunOptions greeter{};
};

class WaylandRun {
 public:
  // Starts the compositors with the outputs at their modes, then the
  // greeter under the fake greetd, and returns once its window shows and
  // the screens have settled.
  explicit WaylandRun(WaylandRunOptions options = {});
  WaylandRun(const WaylandRun&) = delete;
  WaylandRun& operator=(const WaylandRun&) = delete;
  // Stops the greeter (cage ends with its client), then sway.
  ~WaylandRun();

  // The outputs there are now, by name ("WL-1", "HEADLESS-1", ...).
  std::vector<std::string> outputs() const;
  // One output as the compositor shows it (grim -o NAME), in device pixels.
  Screenshot screenshot(std::string_view output) const;
  // Waits until two shots in a row of `output` are equal and returns the last.
  Screenshot settled_screenshot(std::string_view output,
                                std::chrono::milliseconds timeout = 30s) const;
  // Waits until a settled shot of `output` satisfies `condition`; returns
  // it, or the last shot taken when the deadline passed.
  Screenshot wait_for_screen(std::string_view output,
                             const std::function<bool(const Screenshot&)>& condition,
                             std::chrono::milliseconds timeout = 60s) const;

  // Unplugs an output (cage: its window in sway is closed, which ends the
  // output; sway: the output is disabled). Returns once it is gone.
  void remove_output(std::string_view output);
  // Gives an output a new mode (cage: a new size; its scale stays 1).
  // Returns once the output shows at that size.
  void change_output(std::string_view output, OutputMode mode);

  // Keys as from a keyboard with the US layout, through sway to the focused
  // window: text as typed (ASCII), and key names such as "Return",
  // "BackSpace" or "CapsLock" (see tests/support/wayland-keys).
  void type(std::string_view text) const;
  void key(std::string_view name) const;

  // The fake greetd's and the greeter's standard output so far, and the
  // standard error of cage (when nested), the fake greetd and the greeter.
  std::string output() const;
  std::string standard_error() const;
  // Waits until `text` occurs at least `count` times in the output.
  bool wait_for_output(std::string_view text, int count = 1,
                       std::chrono::milliseconds timeout = 60s) const;
  // True until the fake greetd (and with it the greeter) has ended.
  bool greeter_running() const;

 private:
  std::vector<std::string> as_account(std::vector<std::string> command) const;
  std::string swaymsg(const std::vector<std::string>& arguments) const;
  std::string host_tree() const;
  std::string host_outputs() const;
  // The Wayland socket screenshots are taken from: cage's or sway's.
  const std::string& output_socket() const;
  // sway's criteria for the window of a nested `output` ("[con_id=N]").
  std::string criteria(std::string_view output) const;
  void start_cage(std::vector<std::string> argv, std::vector<std::string> environment);
  void wait_for_size(std::string_view output, OutputMode mode);
  void send_keys(const std::vector<std::string>& keys) const;
  std::string diagnostics() const;
  void stop();

  WaylandRunOptions options_;
  TempDir work_;
  uid_t uid_ = 65534;
  gid_t gid_ = 65534;
  std::string host_socket_;
  std::string cage_socket_;
  std::string sway_ipc_;
  pid_t host_pid_ = -1;
  // The process run in sandbox-run: cage, or the fake greetd on sway.
  pid_t client_root_pid_ = -1;
  // sway's window of each nested output, by the output's name.
  std::map<std::string, long> output_windows_;
};

}  // namespace orlune::testing
