// The real greeter binary against the fake greetd, on a private X server,
// typed at through it like a user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

// These tests drive the real greeter through its screen and judge it by its output and exit
// status. For each test the fixture starts its own Xvfb, exports that display's name and writes
// the account, session and config files. The test then launches the greeter under the fake greetd
// in the sandbox. Keys go in through xdotool; log lines from the child come back through one file
// that the waiting methods poll. The display has to be exported before the greeter or xdotool
// starts.
extern char** environ;

namespace orlune {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Reads the file afresh on each call, so pollers see what was appended since. A file that cannot
// be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream stream(path);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

// The greeter in its sandbox under the fake greetd, output to a file.
class RunningGreeter {
 public:
  explicit RunningGreeter(const testing::TempDir& fixtures) : output_(fixtures.path() / "out") {
    std::vector<std::string> args = {testing::sandbox_script(),
                                     "--put",
                                     "/etc/passwd",
                                     (fixtures.path() / "passwd").string(),
                                     "--put",
                                     "/usr/share/wayland-sessions",
                                     (fixtures.path() / "sessions").string(),
                                     "--remove",
                                     "/usr/local/share/wayland-sessions",
                                     "--put",
                                     "/etc/orlune/greeter.toml",
                                     (fixtures.path() / "greeter.toml").string(),
                                     "--",
                                     ORLUNE_FAKE_GREETD_BINARY,
                                     "--",
                                     testing::greeter_binary()};
    // The pointers refer into the strings of `args`, which must stay unchanged until the spawn.
    // The null pointer ends the list.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child: stdout is opened on the file first, then stderr
    // is made a copy of it. Swapped, stderr would keep the test's own stdout.
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The tests match plain text such as `INFO selected session user="alice"`, which colour codes
    // would break up.
    setenv("NO_COLOR", "1", 1);
    std::vector<std::string> environment =
        testing::environment_with({testing::without_leak_detection()});
    std::vector<char*> environment_pointers;
    for (auto& entry : environment) environment_pointers.push_back(entry.data());
    environment_pointers.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environment_pointers.data()) !=
        0) {
      // A failed spawn leaves no child, so running() stays false and the destructor signals
      // nothing.
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // A copy would own the same pid, and both destructors would signal and reap it.
  RunningGreeter(const RunningGreeter&) = delete;
  RunningGreeter& operator=(const RunningGreeter&) = delete;
  // Ends a greeter that a failed test left behind and blocks until it is reaped. After wait() has
  // reaped it, pid_ is -1 and this does nothing.
  ~RunningGreeter() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status, or -1 when it did not end before the deadline.
  int wait(std::chrono::seconds deadline) {
    // The status is checked before the clock, so a deadline of zero still looks once.
    // wait_for_exit_or relies on that.
    const auto end = std::chrono::steady_clock::now() + deadline;
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The pid is free for reuse once reaped, so it is forgotten here. Death by a signal also
        // returns -1; running() tells it from a timeout.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return -1;
  }

  // True from a successful spawn until wait() reaps the child. It does not probe the process: one
  // that has exited but was not waited for still counts as running.
  bool running() const { return pid_ > 0; }

  // Waits until the greeter exits (returning its status) or `text` shows up
  // once more than `seen` times (returning -1).
  int wait_for_exit_or(const std::string& text, int seen, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      int status = wait(std::chrono::seconds(0));
      // Exit is tested before the text, so a greeter that printed the text and then ended reports
      // its status.
      if (!running()) return status;
      // The output only grows, so older matches stay in it. With `seen` at 1, the second
      // occurrence ends the wait.
      if (count(text) > seen) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  int count(const std::string& text) const {
    const std::string all = output();
    int found = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
    return found;
  }
  std::string output() const { return read_file(output_); }

  // Waits until the output holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::seconds deadline) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
};

bool xdotool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "xdotool");
  return testing::run_process(arguments).exit_status == 0;
}

// A private X server, so keys typed here reach no other test's window.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return;
    // With -displayfd the server picks a free display number itself and reports it on the
    // inherited write end of the pipe. -noreset keeps it from resetting when its last client
    // leaves, as each xdotool call does.
    std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(pipe_ends[1]),
                                     "-screen",   "0",          "1280x800x24",
                                     "-nolisten", "tcp",        "-noreset"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // With this copy closed, the read below meets end of file if Xvfb dies early; left open, it
    // would block forever.
    close(pipe_ends[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    char c = 0;
    while (pid_ > 0 && read(pipe_ends[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(pipe_ends[0]);
    // Xvfb writing "99" and a newline gives ":99". Any failure leaves the name empty, which SetUp
    // checks.
    if (!number.empty()) name_ = ":" + number;
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  ~PrivateDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The display is a member, so it outlives the greeter, a local of the test body.
class GreeterEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::running_as_root()) GTEST_SKIP() << "the sandbox needs root";
    ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display_.name().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    // With one ordinary account and one session, the tests choose neither and still expect alice
    // and sway.
    fixtures_.write("passwd",
                    "root:x:0:0:root:/root:/bin/bash\n"
                    "alice:x:1000:1000:Alice Liddell:/home/alice:/bin/bash\n");
    fixtures_.write("sessions/sway.desktop", "[Desktop Entry]\nName=Sway\nExec=true\n");
    fixtures_.write("greeter.toml", "[appearance]\nwallpaper = \"\"\n");
  }

  // Waits for the window. The password entry has the keyboard focus from the
  // start: what is typed next goes there without a click.
  void focus_password_entry() {
    ASSERT_TRUE(xdotool({"search", "--sync", "--name", "Orlune Greeter"}));
  }

  PrivateDisplay display_;
  testing::TempDir fixtures_;
};

TEST_F(GreeterEndToEnd, PasswordTypedBeforeTheLoginAnswersGreetdAndTheSessionStarts) {
  RunningGreeter greeter(fixtures_);
  ASSERT_TRUE(greeter.running());
  focus_password_entry();
  ASSERT_TRUE(xdotool({"type", "demo"}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  EXPECT_EQ(greeter.wait(std::chrono::seconds(60)), 0) << greeter.output();
  const std::string output = greeter.output();
  EXPECT_THAT(output, HasSubstr(R"(INFO selected session user="alice" session="sway")"));
  EXPECT_THAT(output, HasSubstr("request: {\"type\":\"create_session\",\"username\":\"alice\"}"));
  EXPECT_THAT(output, HasSubstr("request: {\"type\":\"post_auth_message_response\","
                                "\"response\":\"****\"}"));
  EXPECT_THAT(output, HasSubstr("session: /usr/bin/true"));
  // The file holds the output of both the greeter and the fake greetd, so the typed password may
  // appear in neither.
  EXPECT_THAT(output, Not(HasSubstr("demo")));
}

TEST_F(GreeterEndToEnd, WrongPasswordShowsTheFailureAndTheUserTriesAgain) {
  RunningGreeter greeter(fixtures_);
  ASSERT_TRUE(greeter.running());
  focus_password_entry();
  ASSERT_TRUE(xdotool({"type", "wrong"}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(greeter.wait_for_output("authentication failed", std::chrono::seconds(30)))
      << greeter.output();
  // The failure hands the focus back to the entry, so the user just types
  // again. Keys that reach the window before it has shown the failure are
  // lost on the disabled entry; the user then simply tries once more.
  int status = -1;
  for (int attempt = 0; attempt < 5 && greeter.running(); ++attempt) {
    // Counted before typing, so a failure that arrives quickly is still seen as new. After the
    // wrong password this is 1, and a second failure starts the next attempt.
    const int failures = greeter.count("authentication failed");
    ASSERT_TRUE(xdotool({"type", "demo"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    status = greeter.wait_for_exit_or("authentication failed", failures, std::chrono::seconds(20));
  }
  EXPECT_EQ(status, 0) << greeter.output();
  EXPECT_THAT(greeter.output(), HasSubstr("session: /usr/bin/true"));
}

}  // namespace
}  // namespace orlune
