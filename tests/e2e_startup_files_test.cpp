// The real greeter with the startup files that once stopped it before any
// window: an account database with a stray byte and broken lines, one that
// lists nobody, a configuration with a typo or a key at fault, and a state
// file that is a FIFO, a symbolic link or far too large. Each time the
// window shows and a person logs in (the fake greetd takes "demo").
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "state.hpp"
#include "support/greeter_run.hpp"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::GreeterRun;
using testing::GreeterRunOptions;
using ::testing::HasSubstr;

constexpr const char* kAnswer = R"({"type":"post_auth_message_response","response":"****"})";
constexpr const char* kStartSession =
    R"({"type":"start_session","cmd":["/bin/true","--orlune-session"],"env":["XDG_SESSION_TYPE=wayland"]})";

#define SKIP_UNLESS_ROOT()                                                   \
  if (!testing::running_as_root()) {                                         \
    GTEST_SKIP() << "needs root: the fixtures are mounted with sandbox-run"; \
  }

std::string create_session(std::string_view username) {
  return std::string(R"({"type":"create_session","username":")") + std::string(username) + "\"}";
}

// Waits for the session that the typed password starts: the greeter ends
// with it.
void expect_logged_in(GreeterRun& run, std::string_view username) {
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
  EXPECT_THAT(run.greetd_requests(), ElementsAre(create_session(username), kAnswer, kStartSession));
}

// Types the password into the entry that has the focus from the start.
void log_in(GreeterRun& run, std::string_view username) {
  run.submit("demo");
  expect_logged_in(run, username);
}

// chfn lets any user put a byte that is not UTF-8 into their own room
// number; older systems hold Latin-1 names. Neither costs anybody the login
// screen, and the broken lines cost only themselves.
TEST(EndToEndStartupFiles, StrayByteAndBrokenLinesInPasswdStillLogAUserIn) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.passwd = "root:x:0:0:root:/root:/bin/bash\n"
                            "alice:x:1000:1000:Alice Liddell,Caf\xe9 3,,:/home/alice:/bin/bash\n"
                            "this line holds no account\n"
                            "mallory:x:1o01:1001:Mallory:/home/mallory:/bin/bash\n"});
  EXPECT_THAT(run.output(),
              HasSubstr("WARN skipping a malformed account line "
                        "path=\"/etc/passwd\" line=3 reason=fewer than seven fields"));
  EXPECT_THAT(run.output(), HasSubstr("WARN skipping a malformed account line path=\"/etc/passwd\" "
                                      "line=4 reason=the user id is not a number"));
  EXPECT_THAT(run.output(), HasSubstr("INFO local login users discovered count=1"));
  log_in(run, "alice");
}

// Nobody listed, [users] allow_other off: the typed name stands in, and
// the keyboard starts there.
TEST(EndToEndStartupFiles, PasswdThatListsNobodyOffersTheTypedName) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.passwd = "root:x:0:0:root:/root:/bin/bash\n\xff\xfe\n"});
  EXPECT_THAT(run.output(), HasSubstr("INFO local login users discovered count=0"));
  // The entry that has the keyboard at the start is "Username"; Enter there
  // moves on to the password.
  run.submit("carol");
  run.type("demo");
  run.key("Return");
  expect_logged_in(run, "carol");
}

// The note for the administrator is drawn in amber at the foot of the panel.
bool shows_the_settings_notice(const testing::Screenshot& shot) {
  const testing::Rgb amber{0xe8, 0xc4, 0x7c};
  return testing::bounds_where({0, 0, shot.width, shot.height},
                               [&](int x, int y) {
                                 return testing::distance(testing::pixel(shot, x, y), amber) < 30;
                               })
      .has_value();
}

// A typo that keeps the file from parsing gives the built-in settings; a
// key at fault gives its built-in value. Either way one ERROR, a note on
// the screen, and the login works. A sound file shows no note.
TEST(EndToEndStartupFiles, ConfigurationWithATypoShowsItsNoteAndLogsIn) {
  SKIP_UNLESS_ROOT();
  const struct {
    const char* name;
    std::string config;
    // The ERROR line; none for a sound file.
    const char* logged;
  } cases[] = {
      {"typo", "[appearance\nshow_clock = false\n[session]\ndefault = \"orlune\"\n",
       "ERROR configuration does not parse, using the built-in settings "
       "path=\"/etc/orlune/greeter.toml\" line=1 column=12"},
      {"wrong_type",
       "[appearance]\nshow_clock = false\nshow_date = \"no\"\n[session]\ndefault = \"orlune\"\n",
       "ERROR configuration error, the key takes its built-in value "
       "path=\"/etc/orlune/greeter.toml\" key=\"appearance.show_date\" line=3 column=13"},
      {"sound", "[appearance]\nshow_clock = false\n[session]\ndefault = \"orlune\"\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GreeterRun run({.config = c.config});
    const bool faulty = c.logged != nullptr;
    if (faulty) {
      EXPECT_EQ(run.count_in_output(c.logged), 1) << run.output();
    }
    EXPECT_EQ(run.count_in_output(" ERROR "), faulty ? 1 : 0) << run.output();
    const testing::Screenshot shot = run.x_server().settled_screenshot();
    if (shows_the_settings_notice(shot) != faulty) {
      const auto path = fs::temp_directory_path() / (std::string("orlune-e2e-") + c.name + ".png");
      testing::save_png(shot, path);
      ADD_FAILURE() << "the note for the administrator is " << (faulty ? "missing" : "shown")
                    << "; the screen is in " << path;
    }
    log_in(run, "alice");
  }
}

// What may stand where the state file should be. `elsewhere` is a
// directory outside the state directory.
struct StateObstacle {
  const char* name;
  std::function<void(const fs::path& state_file, const fs::path& elsewhere)> make;
  const char* error;
};

const StateObstacle kStateObstacles[] = {
    {"fifo",
     [](const fs::path& state_file, const fs::path&) {
       ASSERT_EQ(::mkfifo(state_file.c_str(), 0600), 0) << std::strerror(errno);
     },
     "not a regular file: a FIFO"},
    {"symbolic_link",
     [](const fs::path& state_file, const fs::path& elsewhere) {
       std::ofstream(elsewhere / "target") << format_state({{{"mallory", "orlune"}}});
       fs::create_symlink(elsewhere / "target", state_file);
     },
     "not a regular file: a symbolic link"},
    {"two_mebibytes",
     [](const fs::path& state_file, const fs::path&) {
       std::ofstream(state_file) << "#" << std::string(2 << 20, 'x') << "\n";
     },
     "larger than 1 MiB"},
};

// Nothing waits on the state file: the window shows, the file is set aside
// with one warning, and the login's save replaces it with a sound one (a
// link itself, never what it points at).
TEST(EndToEndStartupFiles, StateFileThatIsNoSmallRegularFileIsReplacedAtTheLogin) {
  SKIP_UNLESS_ROOT();
  for (const StateObstacle& obstacle : kStateObstacles) {
    SCOPED_TRACE(obstacle.name);
    testing::TempDir state;
    testing::TempDir elsewhere;
    const fs::path state_file = state.path() / "state.toml";
    obstacle.make(state_file, elsewhere.path());
    {
      GreeterRun run(
          {.extra_config = "[users]\nremember = true\n", .state_directory = state.path()});
      EXPECT_EQ(run.count_in_output(std::string("WARN could not read the remembered login "
                                                "path=\"/var/lib/orlune-greeter/state.toml\" "
                                                "error=") +
                                    obstacle.error),
                1)
          << run.output();
      EXPECT_EQ(run.count_in_output(" WARN "), 1) << run.output();
      log_in(run, "alice");
      EXPECT_THAT(run.output(), HasSubstr("INFO login remembered"));
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state_file)));
    EXPECT_EQ(testing::read_file(state_file), format_state({{{"alice", "orlune"}}}));
    if (fs::exists(elsewhere.path() / "target")) {
      EXPECT_EQ(testing::read_file(elsewhere.path() / "target"),
                format_state({{{"mallory", "orlune"}}}));
    }
  }
}

}  // namespace
}  // namespace orlune
