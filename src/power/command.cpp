#include "power/command.hpp"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "support/log.hpp"
#include "support/spawn.hpp"

namespace orlune::power {

namespace {

constexpr std::string_view kTarget = "orlune_greeter::power";

struct Running {
  std::string program;
  std::function<void(std::optional<std::string>)> ended;
};

std::optional<std::string> failure_of(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return "exited with status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended with wait status " + std::to_string(status);
}

void report(const Running& running, std::optional<std::string> failure) {
  if (failure) {
    log::warn(kTarget, "power command failed",
              {log::outside("program", running.program), log::bare("error", *failure)});
  }
  if (running.ended) running.ended(std::move(failure));
}

void on_child_ended(GPid, gint status, gpointer data) {
  std::unique_ptr<Running> running(static_cast<Running*>(data));
  report(*running, failure_of(status));
}

}  // namespace

void run_power_command(const std::vector<std::string>& command,
                       std::function<void(std::optional<std::string>)> ended) {
  auto running = std::make_unique<Running>(
      Running{command.empty() ? std::string() : command.front(), std::move(ended)});
  SpawnSetup setup;
  // The greeter ignores SIGPIPE and may block signals on this thread; the
  // command starts with every signal at its default and none blocked.
  setup.default_signals();
  // Nothing of the greeter's but its standard output and error: no input to
  // wait on, and no descriptor (greetd's socket among them) to keep.
  setup.input_from_null_device();
  setup.close_descriptors_from(3);
  auto child = setup.start(command, ChildEnvironment::inherited(), ProgramLookup::SearchPath);
  if (!child) {
    report(*running, child.error().message());
    return;
  }
  log::info(
      kTarget, "power command started",
      {log::outside("program", running->program), log::bare("pid", std::to_string(child->pid))});
  // GLib reaps it and calls back on this thread's main context.
  g_child_watch_add(child->pid, on_child_ended, running.release());
}

}  // namespace orlune::power
