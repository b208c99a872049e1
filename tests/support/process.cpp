/*
 * Starts programs for the tests in two ways and supplies the helpers around them. run_process
 * feeds a child its input, collects both output streams under a deadline and returns once the
 * child is reaped; spawn_in_own_group returns a pid at once and leaves the reaping to the caller,
 * for instance through kill_group_and_reap. Both put the child at the head of a new process group,
 * so that a negative pid reaches its descendants in that group too. The rest handles environments,
 * temporary directories, files and log text.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace orlune::testing {
namespace {

// The pointers refer into the given strings, so the vector must outlive the spawn call and stay
// unchanged until then. The closing null marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// The two ends of standard output: what the child writes to and what this
// process reads (-1 for a file, which is read after the run).
void open_output(const ProcessOptions& options, int (&ends)[2]) {
  switch (options.output) {
    case ProcessOptions::Output::Pipe:
      if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      return;
    case ProcessOptions::Output::Terminal: {
      int controller = -1, terminal = -1;
      if (openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
      }
      // openpty takes no close-on-exec flag, so it is set afterwards. Otherwise the child would
      // inherit both ends besides its standard descriptors.
      fcntl(controller, F_SETFD, FD_CLOEXEC);
      fcntl(terminal, F_SETFD, FD_CLOEXEC);
      ends[0] = controller;
      ends[1] = terminal;
      return;
    }
    case ProcessOptions::Output::File:
      ends[0] = -1;
      ends[1] = open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (ends[1] < 0) throw std::runtime_error("cannot open " + options.output_file.string());
      return;
  }
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  open_output(options, out_pipe);
  if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(in_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy, so the child keeps descriptors 0, 1 and 2 while the
  // original pipe ends close when the program starts.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so a timeout can end the whole tree.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = environment_with(options.environment);
  auto argument_pointers = pointers(arguments);
  auto environment_pointers = pointers(environment);
  pid_t pid = 0;
  int spawn_error = posix_spawnp(&pid, arguments[0].c_str(), &actions, &attributes,
                                 argument_pointers.data(), environment_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child's ends must be closed here as well: while this process still held a writing end,
  // read would not report the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  if (spawn_error != 0) {
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    close(err_pipe[0]);
    close(in_pipe[1]);
    throw std::runtime_error("could not start " + arguments[0]);
  }

  // Feed standard input (small) and close it.
  std::string_view input = options.standard_input;
  // All input is written before any output is read, so it has to be small enough that the child
  // cannot stall on its own full output pipe. A failed write drops the rest.
  while (!input.empty()) {
    ssize_t written = write(in_pipe[1], input.data(), input.size());
    if (written <= 0) break;
    input.remove_prefix(static_cast<std::size_t>(written));
  }
  close(in_pipe[1]);

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // poll skips entries with a negative descriptor, so with output to a file the first slot stays
  // idle and only standard error is read.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.standard_output, &result.standard_error};
  // A terminal reports EIO once the last writer has gone: that ends it too.
  int open_count = out_pipe[0] >= 0 ? 2 : 1;
  while (open_count > 0) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
      result.timed_out = true;
      // The negative pid addresses the group. Killing the child alone could leave a descendant
      // running.
      kill(-pid, SIGKILL);
      break;
    }
    int ready = poll(fds, 2, static_cast<int>(remaining.count()));
    // Going round again recomputes the remaining time, so signals do not extend the deadline.
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also sets revents, even with no data left, and the read below then sees the end
      // of the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // A pipe's whole buffer at a time: a screenshot is megabytes.
      char buffer[65536];
      ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // Only a timeout leaves descriptors open at this point; the loop closes them as each stream
  // ends.
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // After a timeout or a death by signal, exit_status keeps its initial value from ProcessResult.
  if (!result.timed_out && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (options.output == ProcessOptions::Output::File) {
    // The child has been reaped by now, so what it wrote itself is in the file.
    std::ifstream file(options.output_file, std::ios::binary);
    result.standard_output.assign(std::istreambuf_iterator<char>(file), {});
  }
  return result;
}

// Returns without waiting. The environment given is the child's whole environment, and the
// descriptors in the request remain the caller's, since the child works on duplicates.
pid_t spawn_in_own_group(SpawnRequest request) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (request.standard_output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, request.standard_output, STDOUT_FILENO);
  }
  if (request.standard_error >= 0) {
    posix_spawn_file_actions_adddup2(&actions, request.standard_error, STDERR_FILENO);
  }
  // The child gets the inherited descriptor as 3 and nothing else beyond
  // the standard three, whatever this process happens to hold.
  if (request.inherited >= 0) {
    // File actions run in the order they were added: the descriptor must be copied to 3 before
    // everything from 4 upwards is closed, which may include the original.
    posix_spawn_file_actions_adddup2(&actions, request.inherited, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  } else {
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t nothing_blocked;
  // A child inherits the blocked signals of its creator. With an empty mask, a SIGTERM sent later
  // is not held back by what this process had blocked.
  sigemptyset(&nothing_blocked);
  posix_spawnattr_setsigmask(&attributes, &nothing_blocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argument_pointers;
  for (auto& word : request.argv) argument_pointers.push_back(word.data());
  argument_pointers.push_back(nullptr);
  std::vector<char*> environment_pointers;
  for (auto& entry : request.environment) environment_pointers.push_back(entry.data());
  environment_pointers.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so the message is built from that value and not
  // from errno.
  const int error = posix_spawnp(&pid, request.argv[0].c_str(), &actions, &attributes,
                                 argument_pointers.data(), environment_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    throw std::runtime_error("could not start " + request.argv[0] + ": " + std::strerror(error));
  }
  return pid;
}

void kill_group_and_reap(pid_t pid) {
  // Negating an unset pid would hit the wrong target: -1 would become process 1, and 0 would mean
  // the caller's own group.
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Appends the setting, since later ones override earlier ones: "a=1" gives
// "ASAN_OPTIONS=a=1:detect_leaks=0", and an unset or empty variable gives
// "ASAN_OPTIONS=detect_leaks=0".
std::string without_leak_detection() {
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string settings = options != nullptr && *options != '\0' ? std::string(options) + ":" : "";
  return "ASAN_OPTIONS=" + settings + "detect_leaks=0";
}

// Lays the changes over this process's environment through a map, so each name occurs once and the
// last change wins. "A=x=y" sets A to "x=y", as the first "=" splits, and a bare "B" removes B.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& change : changes) {
    auto equals = change.find('=');
    if (equals == std::string::npos) {
      variables.erase(change);
    } else {
      variables[change.substr(0, equals)] = change.substr(equals + 1);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

std::string greeter_binary() { return ORLUNE_GREETER_BINARY; }

// One literal: GCC 12 warns of an out-of-bounds copy in a string sum whose
// length happens to cross its small-string buffer, which depends on where
// the tree was checked out.
std::string sandbox_script() { return ORLUNE_SOURCE_DIR "/tests/support/sandbox-run"; }

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orlune-test.XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern afterwards holds the real path. The
  // directory starts with mode 0700, and other accounts need it widened.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code reports failures there instead of throwing out of the
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& relative, std::string_view content) const {
  // The path must be relative: joining with an absolute one would discard the temporary directory.
  // Missing parent directories are created, and an existing file is replaced.
  auto target = path_ / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream stream(target, std::ios::binary);
  stream.write(content.data(), static_cast<std::streamsize>(content.size()));
  return target;
}

bool running_as_root() { return geteuid() == 0; }

std::string read_file(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::string content;
  char buffer[4096];
  // Read through the stream, not an iterator over its buffer: libstdc++'s
  // buffer throws on a failed read (a process that ended meanwhile), which
  // the stream turns into badbit and an iterator lets through.
  try {
    // The last, short block makes read fail but still sets gcount. A file of 5000 bytes gives
    // 4096, then 904, then 0, which ends the loop. A missing file gives an empty string.
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
      content.append(buffer, static_cast<std::size_t>(stream.gcount()));
    }
  } catch (const std::ios_base::failure&) {
  }
  return content;
}

bool process_runs(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto after_name = stat.rfind(") ");
  if (after_name == std::string::npos || after_name + 2 >= stat.size()) return false;
  const char state = stat[after_name + 2];
  return state != 'Z' && state != 'X';
}

std::vector<std::string> normalised_log_lines(const std::string& output) {
  static const std::regex colour("\x1b\\[[0-9;]*m");
  static const std::regex timestamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )");
  std::vector<std::string> lines;
  // Colours go first: the time stamp is matched at the start of a line, and an escape sequence
  // before it would hide it.
  std::string plain = std::regex_replace(output, colour, "");
  std::size_t start = 0;
  while (start < plain.size()) {
    auto end = plain.find('\n', start);
    // A last line without a newline still counts, while a final newline adds no empty line:
    // "a\n\nb\n" gives "a", "" and "b".
    if (end == std::string::npos) end = plain.size();
    lines.push_back(std::regex_replace(plain.substr(start, end - start), timestamp, "TS "));
    start = end + 1;
  }
  return lines;
}

}  // namespace orlune::testing
