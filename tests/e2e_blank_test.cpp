// The screen that goes dark when nobody is there, on the real greeter under
// the fake greetd on a private Xvfb: black, asleep, and back at a key that
// is not typed; never while a login is under way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/greeter_run.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::GreeterRun;
using testing::Screenshot;

constexpr const char* kCreateSession = R"({"type":"create_session","username":"alice"})";
constexpr const char* kAnswer = R"({"type":"post_auth_message_response","response":"****"})";
constexpr const char* kStartSession =
    R"({"type":"start_session","cmd":["/bin/true","--orlune-session"],"env":["XDG_SESSION_TYPE=wayland"]})";

#define SKIP_UNLESS_ROOT()                                                   \
  if (!testing::running_as_root()) {                                         \
    GTEST_SKIP() << "needs root: the fixtures are mounted with sandbox-run"; \
  }

bool all_black(const Screenshot& shot) {
  return shot.rgb.find_first_not_of('\0') == std::string::npos;
}

// The screen once the greeter has blanked it. Its window is black too
// before its first frame, which a slow start can show for a while: the
// greeter's word comes first.
std::optional<Screenshot> wait_for_black(const testing::GreeterRun& run) {
  if (!run.wait_for_output("screen blanked")) return std::nullopt;
  std::optional<Screenshot> black;
  testing::poll_until(
      [&] {
        Screenshot shot = run.x_server().screenshot();
        if (!all_black(shot)) return false;
        black = std::move(shot);
        return true;
      },
      60s, 100ms);
  return black;
}

// The processor time the process has had so far, in clock ticks: user and
// system time of /proc/PID/stat, all its threads together.
long processor_ticks(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The fields after the command's name, which may hold spaces: the state
  // is field 3, utime 14 and stime 15.
  std::istringstream fields(stat.substr(stat.rfind(") ") + 2));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) values.push_back(value);
  return std::stol(values.at(11)) + std::stol(values.at(12));
}

// How often the process's threads have been switched out so far; each time
// one ran again, the greeter woke.
long context_switches(pid_t pid) {
  long switches = 0;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::istringstream status(testing::read_file(task.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:")) {
        switches += std::stol(line.substr(line.find(':') + 1));
      }
    }
  }
  return switches;
}

// Left alone, the window goes black and the greeter sleeps: over some
// seconds of dark screen it uses no processor time worth the name. A key
// brings the form back without typing itself into the password.
TEST(BlankScreen, GoesDarkSleepsAndWakesWithoutTypingTheKey) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.appearance = "blank_after = 3\n", .measure_entry = false});
  const std::optional<Screenshot> black = wait_for_black(run);
  ASSERT_TRUE(black) << run.output();
  testing::save_png(*black, ORLUNE_BINARY_DIR "/e2e-blank.png");

  const pid_t greeter = run.greeter_pid();
  const long ticks_before = processor_ticks(greeter);
  const long switches_before = context_switches(greeter);
  // Measuring, not waiting for something to happen.
  std::this_thread::sleep_for(4s);
  const long ticks = processor_ticks(greeter) - ticks_before;
  const long switches = context_switches(greeter) - switches_before;
  std::cout << "over 4 s of dark screen: " << ticks << " clock ticks, " << switches
            << " context switches\n";
  EXPECT_LE(ticks, 1);
  EXPECT_LE(switches, 2);
  EXPECT_EQ(testing::count_differing_pixels(*black, run.x_server().screenshot()), 0);

  run.key("x");
  ASSERT_TRUE(run.x_server().wait_for_change(*black, std::nullopt)) << "the key did not wake it";
  run.type("demo");
  run.key("Return");
  // "xdemo" would have been refused.
  EXPECT_EQ(run.wait_for_exit(), 0) << run.output();
  EXPECT_THAT(run.greetd_requests(), ElementsAre(kCreateSession, kAnswer, kStartSession));
  EXPECT_EQ(run.count_in_output("screen blanked"), 1) << run.output();
}

// From "Log In" until the login ends the screen stays lit, however long PAM
// takes: here greetd says nothing for four times the blanking delay. The
// delay leaves a greeter slowed by the sanitizers on a busy machine time to
// see the password typed after the key that wakes it: with 2 s, it once
// blanked again in between and swallowed a letter as its wake key.
TEST(BlankScreen, StaysLitWhileALoginWaitsOnPam) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.script = "after 16000 secret Password:\n",
                  .appearance = "blank_after = 4\n",
                  .measure_entry = false});
  const std::optional<Screenshot> black = wait_for_black(run);
  ASSERT_TRUE(black) << run.output();
  run.key("x");
  ASSERT_TRUE(run.x_server().wait_for_change(*black, std::nullopt)) << "the key did not wake it";
  run.type("demo");
  run.key("Return");
  ASSERT_TRUE(run.wait_for_output("request: " + std::string(kCreateSession)));
  int dark_shots = 0;
  int shots = 0;
  const auto login_waits = [&] { return run.count_in_output(kAnswer) == 0 && run.greeter_alive(); };
  testing::poll_until(
      [&] {
        if (!login_waits()) return true;
        ++shots;
        const bool dark = all_black(run.x_server().screenshot());
        // Once the answer is out the session starts and the window goes,
        // leaving the X server's black root: a shot counts only while the
        // login still waited after it was taken.
        if (dark && login_waits()) ++dark_shots;
        return false;
      },
      60s, 200ms);
  EXPECT_GT(shots, 5);
  EXPECT_EQ(dark_shots, 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.output();
  EXPECT_EQ(run.count_in_output("screen blanked"), 1) << run.output();
}

}  // namespace
}  // namespace orlune
