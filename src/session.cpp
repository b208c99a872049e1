/*
 * Finds the Wayland sessions a user can pick and puts them in menu order. Discovery scans the
 * session directories in turn into one map keyed by session id; each desktop file found there is
 * read, its keys are picked out, its command is resolved to a program on disk, and it is marked as
 * default or not. The parsed keys are views into the file's text, so what the session keeps is
 * copied before that text goes. A file that yields no session is logged and skipped, while a
 * directory that fails to list ends the discovery with an error.
 */
#include "session.hpp"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>

#include "support/file.hpp"
#include "support/log.hpp"
#include "support/path.hpp"
#include "support/shell.hpp"
#include "support/text.hpp"

namespace orlune {
namespace {

constexpr std::string_view kLogTarget = "orlune_greeter::session";
constexpr std::string_view kBuiltInDefault = "orlune";
// A desktop name that also counts as the built-in default, since a session may announce the
// compositor instead of the default's own name.
constexpr std::string_view kBuiltInDefaultDesktop = "hyprland";

// The keys of the "[Desktop Entry]" group that decide a session. Views into
// the file's text.
struct DesktopEntry {
  // Absent when the key never appeared; a key with nothing after the '=' is present but empty.
  // Name and Exec are refused in both cases.
  std::optional<std::string_view> name;
  std::optional<std::string_view> exec;
  std::optional<std::string_view> desktop_names;
};

// Lines without '=' are passed over, and a repeated key keeps its last value. The result must not
// outlive `content`.
DesktopEntry read_desktop_entry(std::string_view content) {
  DesktopEntry entry;
  bool in_desktop_entry = false;
  for (std::string_view raw_line : text::split_lines(content)) {
    std::string_view line = text::trim_white_space(raw_line);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[') && line.ends_with(']')) {
      // Any other header switches reading off, because groups such as "[Desktop Action
      // new-window]" have a Name and an Exec of their own that would overwrite the session's.
      in_desktop_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_desktop_entry) continue;
    // Only the first '=' splits the line, so "Exec=env A=1 sway" keeps "env A=1 sway" as its
    // value.
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = text::trim_white_space(line.substr(0, equals));
    std::string_view value = text::trim_white_space(line.substr(equals + 1));
    // The whole key must match, so a translated "Name[de]" does not replace the plain name.
    if (key == "Name") {
      entry.name = value;
    } else if (key == "Exec") {
      entry.exec = value;
    } else if (key == "DesktopNames") {
      entry.desktop_names = value;
    }
  }
  return entry;
}

// Field codes (%f, %U, ...) stand for files or URLs a launcher would pass;
// a session gets none, so every word starting with '%' goes.
std::string without_field_codes(std::string_view exec) {
  // Put back together as one string, because the caller still has to split it by shell quoting
  // rules. "sway %U --debug" becomes "sway --debug".
  std::string joined;
  for (std::string_view word : text::split_white_space(exec)) {
    if (word.starts_with('%')) continue;
    if (!joined.empty()) joined.push_back(' ');
    joined += word;
  }
  return joined;
}

bool is_regular_file(const std::string& path) {
  // c_str() would end at an embedded NUL, and another, shorter path would be tested. Links are
  // followed by stat, so a link to a regular file passes.
  if (holds_nul(path)) return false;
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool is_directory(const std::string& path) {
  if (holds_nul(path)) return false;
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A program with a '/' is a path; a bare name is looked up in the fixed
// program directories only, so the environment cannot choose what runs.
Result<std::string> resolve_program(const std::string& program,
                                    const std::vector<std::string>& program_directories) {
  if (program.find('/') != std::string::npos) {
    if (is_regular_file(program)) return program;
    return std::unexpected(Error("session executable does not exist: " + program));
  }
  // The order of the directories decides: with the default ones, a program in /usr/local/bin is
  // taken before its namesake in /usr/bin.
  for (const auto& directory : program_directories) {
    std::string candidate = join_path(directory, program);
    if (is_regular_file(candidate)) return candidate;
  }
  return std::unexpected(Error("session executable not found in PATH: " + program));
}

// The argument list to run, its first word replaced by the path where the program was found: "sway
// --debug" gives "/usr/bin/sway" and "--debug" if that is where sway is.
Result<std::vector<std::string>> session_command(
    std::optional<std::string_view> exec, const std::vector<std::string>& program_directories) {
  if (!exec || exec->empty()) return std::unexpected(Error("missing Exec"));
  auto words = split_shell_words(without_field_codes(*exec));
  if (!words) return std::unexpected(Error("could not parse Exec command"));
  // An Exec of nothing but field codes, such as "%U", passes the first check and ends up here;
  // front() below needs at least one word.
  if (words->empty()) return std::unexpected(Error("Exec command is empty"));
  auto program = resolve_program(words->front(), program_directories);
  if (!program) return std::unexpected(std::move(program.error()));
  words->front() = std::move(*program);
  return std::move(*words);
}

// Folds ASCII letters only, whatever the locale; other bytes must be equal. The sizes are compared
// first because std::equal reads as many characters from `b` as `a` has.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return g_ascii_tolower(x) == g_ascii_tolower(y);
         });
}

// A session is a default if its id, its name or one item of its DesktopNames equals the wanted
// name, so several sessions can be defaults at once.
bool matches_default(const WaylandSession& session, std::optional<std::string_view> desktop_names,
                     std::string_view default_session) {
  std::string wanted(default_session);
  for (char& c : wanted) c = g_ascii_tolower(c);
  if (equals_ignoring_ascii_case(session.id, wanted) ||
      equals_ignoring_ascii_case(session.name, wanted)) {
    return true;
  }
  std::string_view items = desktop_names.value_or("");
  std::size_t start = 0;
  // Walks the list separated by semicolons. For "A;B" the items start at 0 and 2, then start
  // becomes 4 and the loop ends. With a trailing semicolon, start equals the size once more, which
  // substr allows, and the empty item is skipped.
  while (start <= items.size()) {
    std::size_t semicolon = std::min(items.find(';', start), items.size());
    std::string_view item = text::trim_white_space(items.substr(start, semicolon - start));
    start = semicolon + 1;
    if (item.empty()) continue;
    if (equals_ignoring_ascii_case(item, wanted)) return true;
    // `wanted` is already in lower case, so a plain comparison does. With "orlune" wanted, a
    // session with "DesktopNames=Hyprland" matches.
    if (wanted == kBuiltInDefault && equals_ignoring_ascii_case(item, kBuiltInDefaultDesktop)) {
      return true;
    }
  }
  return false;
}

std::string_view file_name_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The position of the dot that starts the extension; a leading dot alone
// (".desktop") starts no extension.
std::optional<std::size_t> extension_dot(std::string_view file_name) {
  // The last dot counts: "my.session.desktop" has the extension "desktop" and the id "my.session".
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return dot;
}

bool has_desktop_extension(std::string_view file_name) {
  auto dot = extension_dot(file_name);
  return dot && file_name.substr(*dot + 1) == "desktop";
}

// Closes the directory on every way out of the scan, early error returns included.
struct CloseDirectory {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, CloseDirectory>;

// Adds the valid sessions of one directory to `sessions`, where an id seen
// before keeps its first session.
Result<void> scan_directory(const std::string& directory, std::string_view default_session,
                            const std::vector<std::string>& program_directories,
                            std::map<std::string, WaylandSession>& sessions) {
  // A directory that does not exist simply has no sessions; it is not an error.
  if (!is_directory(directory)) return {};
  DirectoryHandle handle(::opendir(directory.c_str()));
  if (!handle) return std::unexpected(Error(os_error_text(errno)).context("reading " + directory));
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on every turn because the work on the previous file may have set it.
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(Error(os_error_text(errno)));
      return {};
    }
    std::string_view file_name = entry->d_name;
    if (!has_desktop_extension(file_name)) continue;
    std::string path = join_path(directory, file_name);
    auto session = read_session_file(path, default_session, program_directories);
    if (!session) {
      log::warn(kLogTarget, "ignoring invalid session file",
                {log::outside("path", path), log::outside("error", session.error().message())});
      continue;
    }
    // A copy, since the session takes its own id along into the map.
    std::string id = session->id;
    sessions.try_emplace(std::move(id), std::move(*session));
  }
}

}  // namespace

// The checks run in the order Name, Exec, file name, and the first to fail gives the reason that
// is logged.
Result<WaylandSession> session_from_desktop_entry(
    std::string_view content, std::string_view file_name, std::string_view default_session,
    const std::vector<std::string>& program_directories) {
  const DesktopEntry entry = read_desktop_entry(content);

  if (!entry.name || entry.name->empty()) return std::unexpected(Error("missing Name"));
  auto command = session_command(entry.exec, program_directories);
  if (!command) return std::unexpected(std::move(command.error()));

  std::string_view id = file_name.substr(0, extension_dot(file_name).value_or(file_name.size()));
  // A file name on Linux can be any bytes, but ids are compared with those in the state file,
  // which is refused unless it is UTF-8.
  if (!text::is_valid_utf8(id))
    return std::unexpected(Error("session filename is not valid UTF-8"));

  WaylandSession session{
      .id = std::string(id),
      .name = std::string(*entry.name),
      .command = std::move(*command),
  };
  // Set last, as the match reads the id and name just stored.
  session.is_default = matches_default(session, entry.desktop_names, default_session);
  return session;
}

Result<WaylandSession> read_session_file(const std::string& path, std::string_view default_session,
                                         const std::vector<std::string>& program_directories) {
  auto content = read_text_file(path);
  if (!content) {
    return std::unexpected(
        Error(content.error().text()).context("reading " + printable_path(path)));
  }
  return session_from_desktop_entry(*content, file_name_of(path), default_session,
                                    program_directories);
}

Result<std::vector<WaylandSession>> discover_wayland_sessions(std::string_view default_session,
                                                              const SessionDiscoveryPaths& paths) {
  // Keyed by id: the first directory's file wins, and the map hands the
  // sessions back in id order for the stable sort below.
  std::map<std::string, WaylandSession> by_id;
  for (const auto& directory : paths.session_directories) {
    auto scanned = scan_directory(directory, default_session, paths.program_directories, by_id);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
  }

  std::vector<WaylandSession> sessions;
  sessions.reserve(by_id.size());
  for (auto& [id, session] : by_id) sessions.push_back(std::move(session));
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const WaylandSession& a, const WaylandSession& b) {
                     // Names compare byte by byte, so "Sway" comes before "gnome". Sessions of
                     // equal name stay in id order.
                     if (a.is_default != b.is_default) return a.is_default;
                     return a.name < b.name;
                   });
  log::info(kLogTarget, "wayland sessions discovered",
            {log::bare("count", std::to_string(sessions.size()))});
  return sessions;
}

Result<std::vector<WaylandSession>> discover_wayland_sessions(std::string_view default_session) {
  return discover_wayland_sessions(default_session, SessionDiscoveryPaths{});
}

}  // namespace orlune
