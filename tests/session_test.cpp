/*
 * Checks how Wayland session files become a list of sessions that can be started, from the text of
 * one file up to the log of the real greeter binary. The base fixture writes a desktop file into a
 * temporary tree and hands it to read_session_file with program directories inside that tree; the
 * derived fixture fills two session directories and calls discover_wayland_sessions. A program has
 * to be written before the session file is read, since reading resolves Exec to an existing file.
 * Several discovery tests also compare the complete log, so an extra warning or changed wording
 * fails them.
 */
#include "session.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/log.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

using Words = std::vector<std::string>;

// Runs `action` and returns the log lines it wrote, timestamps replaced.
std::vector<std::string> log_lines_of(const std::function<void()>& action) {
  // Stdout is redirected from CaptureStdout until GetCapturedStdout, and googletest allows one
  // such capture at a time. So `action` must not call this function itself. A failed expectation
  // inside `action` prints to stdout as well and would turn up among the returned lines.
  log::install(log::Filter::default_filter(), false);
  ::testing::internal::CaptureStdout();
  action();
  return testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
}

// A temporary tree with session directories and the three program
// directories, in the lookup order.
class SessionFiles : public ::testing::Test {
 protected:
  // The directories are named here but not created. Each comes into being when a test writes a
  // program into it, so by default a lookup also meets directories that do not exist.
  std::vector<std::string> program_directories() const {
    return {(root.path() / "local-bin").string(), (root.path() / "usr-bin").string(),
            (root.path() / "bin").string()};
  }

  // The order decides which file wins when both session directories hold the same name:
  // usr-sessions comes before local-sessions. The program directories go the other way round, with
  // local-bin ahead of usr-bin.
  SessionDiscoveryPaths paths() const {
    return {.session_directories = {(root.path() / "usr-sessions").string(),
                                    (root.path() / "local-sessions").string()},
            .program_directories = program_directories()};
  }

  std::string program(const std::string& relative) const {
    return root.write(relative, "#!/bin/sh\n").string();
  }

  // Calls that keep the default file name overwrite the same file, so one case leaves nothing
  // behind for the next. The files/ directory is not among the session directories of paths(), so
  // discovery does not see what is written here. The content is a string_view with its own length,
  // which lets cases carry NUL bytes.
  Result<WaylandSession> read(std::string_view content, const std::string& file_name = "s.desktop",
                              std::string_view default_session = "orlune") {
    const std::string path = root.write("files/" + file_name, content).string();
    return read_session_file(path, default_session, program_directories());
  }

  // Uses EXPECT because ASSERT returns without a value and so does not compile in a function that
  // returns a string. If the file is read after all, the empty string comes back, which matches
  // none of the expected errors, so the caller's comparison fails too.
  std::string error_of(std::string_view content) {
    auto session = read(content);
    EXPECT_FALSE(session.has_value()) << content;
    return session ? "" : session.error().message();
  }

  // googletest builds a new fixture object for each test, so each test starts with a fresh tree.
  // The cases of a table inside one test share it and have to clear what would disturb the next
  // case.
  TempDir root;
};

// The cases fix these rules: a value starts after the first equals sign, so "Name=a=b" gives
// "a=b"; white space around it goes, Unicode spaces included; backslash sequences stay as written.
// The last Name in the group wins even when it is empty, so "Name=A" followed by "Name=" counts as
// missing. The group may be left and opened again. Group and key names match exactly, so other
// letter case, a doubled space or a leading byte order mark hides the group.
TEST_F(SessionFiles, ReadsTheDesktopEntryGroup) {
  const std::string tool = program("usr-bin/tool");
  const struct {
    std::string content;
    std::string name;  // empty: "missing Name" expected
  } cases[] = {
      {"[Desktop Entry]\nName=Sway\nExec=tool\n", "Sway"},
      {"[Desktop Entry]\r\nName=Sway\r\nExec=tool\r\n", "Sway"},
      {"[Desktop Entry]\nName=A\nExec=tool\nName=B\n", "B"},
      {"  [Desktop Entry]  \n\t Name  =  My Session \t\nExec=tool", "My Session"},
      {"[Desktop Entry]\nName=a=b\nExec=tool\n", "a=b"},
      {"[Desktop Entry]\nName=A\\sB\\n\nExec=tool\n", "A\\sB\\n"},
      {"[Desktop Entry]\nName=A # not a comment\nExec=tool\n", "A # not a comment"},
      {"[Desktop Entry]\n# Name=Hidden\nName=Shown\nNo equals sign here\nExec=tool\n", "Shown"},
      {"[Desktop Entry]\nName=A\n[Desktop Action new]\nName=Action\nExec=other\n"
       "[Desktop Entry]\nExec=tool\n",
       "A"},
      {"[Desktop Entry]\nName=A\nExec=tool\nType=Unknown\nHidden=true\nNoDisplay=true\n"
       "TryExec=/nonexistent/program\n",
       "A"},
      {"[Desktop Entry]\nName=\u00A0Caf\u00E9\u3000\nExec=tool\n", "Caf\u00E9"},
      // Each of these leaves no plain Name in the group.
      {"[Desktop Entry]\nName[de]=Sitzung\nExec=tool\n", ""},
      {"[Desktop Entry]\nName=   \nExec=tool\n", ""},
      {"[Desktop Entry]\nName=\nExec=tool\n", ""},
      {"[Desktop Entry]\nname=A\nExec=tool\n", ""},
      {"[Desktop Entry]\nName=A\nName=\nExec=tool\n", ""},
      {"Name=Before\n[Desktop Entry]\nExec=tool\n", ""},
      {"[Desktop Entry]\nExec=tool\n[Desktop Action x]\nName=X\n", ""},
      {"[desktop entry]\nName=A\nExec=tool\n", ""},
      {"[Desktop  Entry]\nName=A\nExec=tool\n", ""},
      {"\xEF\xBB\xBF[Desktop Entry]\nName=A\nExec=tool\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto session = read(c.content);
    if (c.name.empty()) {
      ASSERT_FALSE(session.has_value()) << c.content;
      EXPECT_EQ(session.error().message(), "missing Name") << c.content;
    } else {
      // The streamed text is evaluated only when the assertion fails, so error() is not asked of a
      // session that was read. ASSERT is needed because the next lines dereference the session.
      ASSERT_TRUE(session.has_value()) << c.content << ": " << session.error().message();
      EXPECT_EQ(session->name, c.name) << c.content;
      EXPECT_EQ(session->command, Words{tool}) << c.content;
    }
  }
}

// The results are those of splitting Exec at white space, dropping each word that begins with a
// percent sign, joining the rest with single spaces and only then applying shell quoting. For
// "tool 'a %x b'" the words are tool, 'a, %x and b'; without %x the text is "tool 'a b'", which
// gives the two arguments tool and "a b". This is also why the run of spaces in 'a   b' shrinks to
// one, while "a%f" stays. Variables and backquotes are not expanded.
TEST_F(SessionFiles, BuildsTheCommandFromExec) {
  const std::string tool = program("usr-bin/tool");
  const struct {
    std::string exec;
    Words command;
  } cases[] = {
      {"tool", {tool}},
      {"tool --flag %U", {tool, "--flag"}},
      {"tool %f %F %u %U %i %c %k %% %foo a%f", {tool, "a%f"}},
      {"%U tool %f", {tool}},
      {"tool -c 'a   b'", {tool, "-c", "a b"}},
      {"tool\u00A0\u00A0'a\u3000b'", {tool, "a b"}},
      {"tool 'a %x b'", {tool, "a b"}},
      {"tool #comment", {tool}},
      {"tool \"$HOME\" `x` ;|&", {tool, "$HOME", "`x`", ";|&"}},
      {"tool dbus-run-session sway", {tool, "dbus-run-session", "sway"}},
      {"\"tool\" 'x'", {tool, "x"}},
  };
  for (const auto& c : cases) {
    auto session = read("[Desktop Entry]\nName=S\nExec=" + c.exec + "\n");
    ASSERT_TRUE(session.has_value()) << c.exec << ": " << session.error().message();
    EXPECT_EQ(session->command, c.command) << c.exec;
  }
}

// A blank Exec value is "missing Exec", while a value that has words but loses them all to field
// codes or a comment is "Exec command is empty". A program without a slash is reported as not
// found in PATH, one with a slash as not existing, and a directory at that path counts as not
// existing.
TEST_F(SessionFiles, ReportsEachKindOfBadFile) {
  program("usr-bin/tool");
  const std::string missing_program = (root.path() / "opt/wm/start").string();
  fs::create_directories(root.path() / "opt/wm/dir");
  const std::string directory_program = (root.path() / "opt/wm/dir").string();
  const std::string real_program = program("opt/wm/real");
  // Two cases contain a NUL byte and pass an explicit length, because building a string from a
  // bare literal would stop at the NUL. The content has 16 bytes for the group line, 7 for Name
  // and 12 for Exec, which makes 35. Both tool and the real program exist, so a lookup that cut
  // the name at the NUL would find them and fail the case.
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {"[Desktop Entry]\nName=S\n", "missing Exec"},
      {"[Desktop Entry]\nName=S\nExec=\n", "missing Exec"},
      {"[Desktop Entry]\nName=S\nExec= \t \n", "missing Exec"},
      {"[Desktop Entry]\nExec=tool\n", "missing Name"},
      {"[Desktop Entry]\nName=S\nExec=%f\n", "Exec command is empty"},
      {"[Desktop Entry]\nName=S\nExec=%U %f\n", "Exec command is empty"},
      {"[Desktop Entry]\nName=S\nExec=#tool\n", "Exec command is empty"},
      {"[Desktop Entry]\nName=S\nExec=tool 'bar\n", "could not parse Exec command"},
      {"[Desktop Entry]\nName=S\nExec=tool \"bar\n", "could not parse Exec command"},
      {"[Desktop Entry]\nName=S\nExec=tool bar\\\n", "could not parse Exec command"},
      {"[Desktop Entry]\nName=S\nExec=sway\n", "session executable not found in PATH: sway"},
      {"[Desktop Entry]\nName=S\nExec=" + missing_program + " --flag %U\n",
       "session executable does not exist: " + missing_program},
      {"[Desktop Entry]\nName=S\nExec=" + directory_program + "\n",
       "session executable does not exist: " + directory_program},
      {std::string("[Desktop Entry]\nName=S\nExec=tool\0x\n", 35),
       std::string("session executable not found in PATH: tool\0x", 44)},
      {"[Desktop Entry]\nName=S\nExec=" + real_program + std::string("\0x", 2) + "\n",
       "session executable does not exist: " + real_program + std::string("\0x", 2)},
      // Name is checked before Exec.
      {"[Desktop Entry]\nExec=%f\n", "missing Name"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.content), c.error) << c.content;
}

TEST_F(SessionFiles, UnreadableFileIsReportedWithItsPath) {
  // The byte 0xFF cannot occur in UTF-8, so reading fails although the group and the Name key are
  // there. The path stands in the message and the reason in the list of causes.
  const std::string path = root.write("files/bad.desktop", "[Desktop Entry]\nName=\xFF\n").string();
  auto session = read_session_file(path, "orlune", program_directories());
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().message(), "reading " + path);
  EXPECT_THAT(session.error().causes(), ElementsAre("stream did not contain valid UTF-8"));

  const std::string missing = (root.path() / "files/none.desktop").string();
  session = read_session_file(missing, "orlune", program_directories());
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().message(), "reading " + missing);
}

// The three directories are searched in order, and an entry that is not a file once links are
// followed is passed over. The path is kept as found: a link named local-bin/sway is not replaced
// by its target. The error text speaks of PATH, but the last case shows that the variable plays no
// part.
TEST_F(SessionFiles, ResolvesTheProgramInTheFixedDirectoriesOnly) {
  const auto local = root.path() / "local-bin";
  const auto usr = root.path() / "usr-bin";
  const auto bin = root.path() / "bin";
  const struct {
    std::string label;
    std::function<void()> setup;
    std::string expected;  // the resolved path, or the error message
  } cases[] = {
      {"only /usr/bin", [&] { program("usr-bin/sway"); }, (usr / "sway").string()},
      {"/usr/local/bin first",
       [&] {
         program("usr-bin/sway");
         program("local-bin/sway");
       },
       (local / "sway").string()},
      {"only /bin", [&] { program("bin/sway"); }, (bin / "sway").string()},
      {"a directory is passed over",
       [&] {
         fs::create_directories(usr / "sway");
         program("bin/sway");
       },
       (bin / "sway").string()},
      {"a dangling link is passed over",
       [&] {
         fs::create_directories(local);
         fs::create_symlink(root.path() / "gone", local / "sway");
         program("usr-bin/sway");
       },
       (usr / "sway").string()},
      {"a link to a file is taken as named",
       [&] {
         fs::create_directories(local);
         fs::create_symlink(program("elsewhere/real-sway"), local / "sway");
       },
       (local / "sway").string()},
      {"the execute bit is not looked at",
       [&] { ASSERT_EQ(::chmod(program("usr-bin/sway").c_str(), 0644), 0); },
       (usr / "sway").string()},
      {"nowhere", [] {}, "session executable not found in PATH: sway"},
      {"PATH is not consulted",
       [&] {
         program("on-path/sway");
         ::setenv("PATH", (root.path() / "on-path").c_str(), 1);
       },
       "session executable not found in PATH: sway"},
  };
  // Copied into a string before any case runs, since the pointer from getenv may become invalid
  // once setenv changes the variable.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (const auto& c : cases) {
    // Leftovers of the previous case would change the lookup, for example a local-bin/sway that
    // wins over the file the next case writes. The elsewhere and on-path directories may stay, as
    // they are not searched.
    for (const auto& directory : {local, usr, bin}) fs::remove_all(directory);
    c.setup();
    auto session = read("[Desktop Entry]\nName=S\nExec=sway --my-flag sway\n");
    ::setenv("PATH", saved_path.c_str(), 1);
    if (session) {
      // The argument "sway" repeats the program's name to show that only the first word is
      // replaced by a path. If a case expecting an error resolves after all, its message is
      // compared with a path here and fails.
      EXPECT_EQ(session->command, (Words{c.expected, "--my-flag", "sway"})) << c.label;
    } else {
      EXPECT_EQ(session.error().message(), c.expected) << c.label;
    }
  }
}

TEST_F(SessionFiles, ProgramWithASlashIsAPathUsedUnchanged) {
  const std::string absolute = program("opt/wm/start");
  auto session = read("[Desktop Entry]\nName=S\nExec=" + absolute + " --flag %U\n");
  ASSERT_TRUE(session.has_value()) << session.error().message();
  EXPECT_EQ(session->command, (Words{absolute, "--flag"}));

  // A relative path is taken from the current directory, not looked up.
  program("work/sub/start");
  program("usr-bin/start");
  // The current directory belongs to the whole process, so it is restored before the first
  // assertion. An ASSERT that returned earlier would leave later tests in a directory of this
  // temporary tree.
  const fs::path saved = fs::current_path();
  fs::current_path(root.path() / "work");
  auto relative = read("[Desktop Entry]\nName=S\nExec=sub/start\n");
  // Means work/start, which does not exist. The program usr-bin/start does exist, so this would
  // succeed if the name were looked up in the program directories.
  auto dotted = read("[Desktop Entry]\nName=S\nExec=./start\n");
  fs::current_path(saved);
  ASSERT_TRUE(relative.has_value()) << relative.error().message();
  EXPECT_EQ(relative->command, Words{"sub/start"});
  ASSERT_FALSE(dotted.has_value());
  EXPECT_EQ(dotted.error().message(), "session executable does not exist: ./start");
}

// A session is a default when the wanted word equals its id, its Name or one entry of
// DesktopNames, ignoring ASCII case. DesktopNames is split at semicolons and trimmed, so " ; sway
// ; " matches sway, while "sway-ish;swa" does not, because whole entries are compared. The wanted
// word orlune also accepts a Hyprland entry in DesktopNames; other words get no such extra match.
// An empty wanted word matches nothing.
TEST_F(SessionFiles, MarksTheConfiguredDefault) {
  program("usr-bin/tool");
  const struct {
    std::string wanted;
    std::string id;
    std::string name;
    std::string desktop_names;  // empty: no DesktopNames key
    bool is_default;
  } cases[] = {
      {"sway", "sway", "Sway", "", true},
      {"SWAY", "sway", "Other", "", true},
      {"sway", "other", "SwAy", "", true},
      {"sway", "other", "Other", "wlroots;Sway", true},
      {"sway", "other", "Other", " ; sway ; ", true},
      {"sway", "other", "Other", "sway-ish;swa", false},
      {"sway", "sway-session", "Sway Session", "", false},
      {"orlune", "hypr", "Hypr", "Hyprland;wlroots", true},
      {"ORLUNE", "hypr", "Hypr", "hyprland", true},
      {"orlune", "orlune", "Desktop", "", true},
      {"orlune", "hyprland", "Hyprland", "", false},  // the rule reads DesktopNames only
      {"sway", "hypr", "Hypr", "Hyprland", false},
      {"hyprland", "hypr", "Hypr", "HYPRLAND", true},
      {"", "sway", "Sway", "sway", false},
      {"sw\u00E4y", "x", "SW\u00C4Y", "", false},  // only ASCII letters fold
      {"sw\u00E4y", "x", "SW\u00E4Y", "", true},
  };
  for (const auto& c : cases) {
    std::string content = "[Desktop Entry]\nName=" + c.name + "\nExec=tool\n";
    if (!c.desktop_names.empty()) content += "DesktopNames=" + c.desktop_names + "\n";
    auto session = read(content, c.id + ".desktop", c.wanted);
    ASSERT_TRUE(session.has_value()) << c.id;
    EXPECT_EQ(session->id, c.id);
    EXPECT_EQ(session->is_default, c.is_default)
        << "wanted " << c.wanted << ", id " << c.id << ", name " << c.name;
  }
}

TEST_F(SessionFiles, IdIsTheFileNameWithoutItsExtension) {
  program("usr-bin/tool");
  const std::string content = "[Desktop Entry]\nName=S\nExec=tool\n";
  EXPECT_EQ(read(content, "sway.desktop").value().id, "sway");
  EXPECT_EQ(read(content, "my.session.desktop").value().id, "my.session");
  EXPECT_EQ(read(content, ".hidden.desktop").value().id, ".hidden");
  // The content is valid, so the name alone causes the failure. The escape \xE9 ends at the dot; a
  // hexadecimal digit right after it would be taken into the escape.
  auto not_text = read(content, "caf\xE9.desktop");
  ASSERT_FALSE(not_text.has_value());
  EXPECT_EQ(not_text.error().message(), "session filename is not valid UTF-8");
}

// Whole discovery over the two session directories.
class SessionDiscovery : public SessionFiles {
 protected:
  // `extra` is appended after Exec and so still belongs to the Desktop Entry group, which is how a
  // test adds DesktopNames. The file counts as valid because SetUp has already written the program
  // named tool.
  void session_file(const std::string& directory, const std::string& file_name,
                    const std::string& name, const std::string& extra = "") const {
    root.write(directory + "/" + file_name,
               "[Desktop Entry]\nName=" + name + "\nExec=tool\n" + extra);
  }

  // Builds text for comparison with the log and creates nothing. The name may therefore be given
  // in the log's escaped form, which differs from the name on disk.
  std::string usr_file(const std::string& file_name) const {
    return (root.path() / "usr-sessions" / file_name).string();
  }
  std::string local_file(const std::string& file_name) const {
    return (root.path() / "local-sessions" / file_name).string();
  }

  // Runs before each test body. Without this program each file from session_file would be rejected
  // for its executable. The stored path is what the command of a discovered session must contain.
  void SetUp() override { tool = program("usr-bin/tool"); }
  std::string tool;
};

// A session directory that does not exist is passed over without a warning or an error. One that
// exists but cannot be listed fails the whole discovery, as a later test checks.
TEST_F(SessionDiscovery, NoDirectoriesGiveAnEmptyListAndCountZero) {
  Result<std::vector<WaylandSession>> sessions = std::vector<WaylandSession>{};
  const auto lines = log_lines_of([&] { sessions = discover_wayland_sessions("orlune", paths()); });
  ASSERT_TRUE(sessions.has_value());
  EXPECT_THAT(*sessions, IsEmpty());
  EXPECT_THAT(lines, ElementsAre("TS  INFO wayland sessions discovered count=0"));
}

// The river file in usr-sessions lacks a Name, so it does not claim its file name and the local
// one is used. The hidden local sway file causes no warning, which the exact list of log lines
// proves. Neither session is a default, so River precedes Sway by name.
TEST_F(SessionDiscovery, FirstDirectoryWinsUnlessItsFileIsInvalid) {
  session_file("usr-sessions", "sway.desktop", "Sway");
  session_file("local-sessions", "sway.desktop", "Local Sway");
  root.write("usr-sessions/river.desktop", "[Desktop Entry]\nExec=tool\n");
  session_file("local-sessions", "river.desktop", "River");

  Result<std::vector<WaylandSession>> sessions = std::vector<WaylandSession>{};
  const auto lines = log_lines_of([&] { sessions = discover_wayland_sessions("orlune", paths()); });
  ASSERT_TRUE(sessions.has_value());
  EXPECT_THAT(*sessions, ElementsAre(WaylandSession{"river", "River", {tool}, false},
                                     WaylandSession{"sway", "Sway", {tool}, false}));
  EXPECT_THAT(lines, ElementsAre("TS  WARN ignoring invalid session file path=\"" +
                                     usr_file("river.desktop") + "\" error=\"missing Name\"",
                                 "TS  INFO wayland sessions discovered count=2"));
}

// The accepted names are those whose std::filesystem extension is exactly ".desktop". A file
// called ".desktop" has no extension, because its leading dot belongs to the stem, while
// "..desktop" has the stem "." and is read.
TEST_F(SessionDiscovery, ReadsOnlyFilesWithTheDesktopExtension) {
  // Each of these would log a warning if it were read.
  for (const char* ignored : {"README", "sway.desktop.bak", ".desktop", "Sway.DESKTOP",
                              "sway.Desktop", "sway.desktop~", "desktop"}) {
    root.write(std::string("usr-sessions/") + ignored, "not a session file");
  }
  session_file("usr-sessions", ".hidden.desktop", "Hidden");
  session_file("usr-sessions", "..desktop", "Dot");
  fs::create_directories(root.path() / "local-sessions/folder.desktop");

  Result<std::vector<WaylandSession>> sessions = std::vector<WaylandSession>{};
  const auto lines = log_lines_of([&] { sessions = discover_wayland_sessions("orlune", paths()); });
  ASSERT_TRUE(sessions.has_value());
  ASSERT_EQ(sessions->size(), 2u);
  EXPECT_EQ(sessions->at(0).id, ".");
  EXPECT_EQ(sessions->at(1).id, ".hidden");
  // A directory with the right extension is not filtered out beforehand; it is tried as a file and
  // fails to read. The log line carries the error's message without its causes.
  EXPECT_THAT(lines, ElementsAre("TS  WARN ignoring invalid session file path=\"" +
                                     local_file("folder.desktop") + "\" error=\"reading " +
                                     local_file("folder.desktop") + "\"",
                                 "TS  INFO wayland sessions discovered count=2"));
}

// The log keeps the name's bytes, escaped; the error's text reads them as
// U+FFFD.
TEST_F(SessionDiscovery, FileNameThatIsNotUtf8IsLoggedReadably) {
  session_file("usr-sessions", "caf\xE9.desktop", "Cafe");
  // Both the name and the content of this file are not UTF-8, and the error is about reading, so
  // the content is checked before the name. That error contains the path, which puts both
  // renderings of the same byte into one log line.
  root.write("local-sessions/bad\xE9.desktop", "Name=\xFF");
  const auto lines =
      log_lines_of([&] { EXPECT_TRUE(discover_wayland_sessions("orlune", paths())); });
  EXPECT_THAT(
      lines, ElementsAre(
                 "TS  WARN ignoring invalid session file path=\"" + usr_file("caf\\xe9.desktop") +
                     "\" error=\"session filename is not valid UTF-8\"",
                 "TS  WARN ignoring invalid session file path=\"" + local_file("bad\\xe9.desktop") +
                     "\" error=\"reading " + local_file("bad\uFFFD.desktop") + "\"",
                 "TS  INFO wayland sessions discovered count=0"));
}

// The regular file in the place of local-sessions is skipped like a missing directory and does not
// cost the session found through the link.
TEST_F(SessionDiscovery, DirectoriesAreFollowedThroughLinksAndNonDirectoriesSkipped) {
  session_file("real-sessions", "sway.desktop", "Sway");
  fs::create_directory_symlink(root.path() / "real-sessions", root.path() / "usr-sessions");
  root.write("local-sessions", "a file where a directory should be");
  auto sessions = discover_wayland_sessions("orlune", paths());
  ASSERT_TRUE(sessions.has_value());
  EXPECT_THAT(*sessions, ElementsAre(WaylandSession{"sway", "Sway", {tool}, false}));
}

// Two sessions are defaults for "orlune", one through DesktopNames and one through its id, and
// they are ordered by name between themselves. The rest follow byte order, where capitals precede
// small letters: A, Same, Same, a, b. The two called Same are ordered by id, so m from the second
// directory comes before z from the first.
TEST_F(SessionDiscovery, DefaultsComeFirstThenNamesInByteOrderThenIds) {
  session_file("usr-sessions", "b.desktop", "b");
  session_file("usr-sessions", "upper-a.desktop", "A");
  session_file("local-sessions", "lower-a.desktop", "a");
  session_file("usr-sessions", "z.desktop", "Same");
  session_file("local-sessions", "m.desktop", "Same");
  session_file("usr-sessions", "hypr.desktop", "Hyprland", "DesktopNames=Hyprland;wlroots\n");
  session_file("local-sessions", "orlune.desktop", "Orlune");
  auto sessions = discover_wayland_sessions("orlune", paths());
  ASSERT_TRUE(sessions.has_value());
  std::vector<std::string> order;
  for (const auto& session : *sessions) {
    order.push_back(session.id + (session.is_default ? "*" : ""));
  }
  EXPECT_THAT(order, ElementsAre("hypr*", "orlune*", "upper-a", "m", "z", "lower-a", "b"));
}

// Leaves no file descriptor free, then checks that discovery fails with the
// listing error. Runs in a child process, which it ends.
[[noreturn]] void discover_without_descriptors(const SessionDiscoveryPaths& where,
                                               const std::string& directory) {
  // open returns the lowest free descriptor number, so every smaller number is in use. The limit
  // is one more than the highest number allowed: if 0 to 4 are open, this gives 5, and a limit of
  // 5 makes the next open fail with error 24, too many open files.
  const int lowest_free = ::open("/dev/null", O_RDONLY);
  ::close(lowest_free);
  const rlimit limit{static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
  ::setrlimit(RLIMIT_NOFILE, &limit);
  auto sessions = discover_wayland_sessions("orlune", where);
  const bool expected_error =
      !sessions && sessions.error().message() == "reading " + directory &&
      sessions.error().causes() == std::vector<std::string>{"Too many open files (os error 24)"};
  // The exit status is the child's whole verdict. The value 3 is distinct from the usual 0 and 1,
  // so a child that ends in another way is not taken for a success. _Exit skips exit handlers and
  // static destructors.
  std::_Exit(expected_error ? 3 : 1);
}

TEST_F(SessionDiscovery, DirectoryThatCannotBeListedStopsDiscovery) {
  // The directory exists and holds a valid session, so the failed listing must come back as an
  // error and not as an empty list.
  session_file("usr-sessions", "sway.desktop", "Sway");
  // Root may list any directory, so the listing is made to fail by leaving
  // it no file descriptor.
  EXPECT_EXIT(discover_without_descriptors(paths(), (root.path() / "usr-sessions").string()),
              ::testing::ExitedWithCode(3), "");
}

// The real binary in a private mount namespace with fixture session
// directories. Without a display GTK ends the process after discovery.
TEST(SessionDiscoveryBinary, LogsWarningsAndTheCount) {
  if (!testing::running_as_root()) GTEST_SKIP() << "needs root for a private mount namespace";
  const std::string data = std::string(ORLUNE_SOURCE_DIR "/tests/data/discovery/");
  testing::ProcessOptions options;
  options.environment = {"DISPLAY", "WAYLAND_DISPLAY", "ORLUNE_LOG", "GREETD_SOCK", "NO_COLOR=1"};
  // The expected lines rest on these replacements: the removed /etc/orlune gives the line about
  // defaults, the passwd fixture the three users, and the two session directories the warnings and
  // the final count.
  const auto result =
      testing::run_process({testing::sandbox_script(), "--put", "/etc/passwd", data + "passwd",
                            "--remove", "/etc/orlune", "--remove", "/var/lib/AccountsService",
                            "--put", "/usr/share/wayland-sessions", data + "sessions-usr", "--put",
                            "/usr/local/share/wayland-sessions", data + "sessions-local", "--",
                            testing::greeter_binary()},
                           options);
  auto lines = testing::normalised_log_lines(result.standard_output);
  // The length is checked first because resize would fill a shorter list with empty strings.
  // Output after discovery is cut off, since what follows without a display is not part of this
  // test.
  ASSERT_GE(lines.size(), 5u) << result.standard_output << result.standard_error;
  lines.resize(5);
  EXPECT_THAT(
      lines,
      ElementsAre(
          "TS  INFO configuration not found, using defaults path=\"/etc/orlune/greeter.toml\"",
          "TS  INFO local login users discovered count=3",
          "TS  WARN ignoring invalid session file "
          R"(path="/usr/share/wayland-sessions/shared.desktop" error="missing Name")",
          "TS  WARN ignoring invalid session file "
          R"(path="/usr/local/share/wayland-sessions/ghost.desktop" )"
          R"(error="session executable does not exist: /opt/orlune-missing/start")",
          "TS  INFO wayland sessions discovered count=2"));
}

}  // namespace
}  // namespace orlune
