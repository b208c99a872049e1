#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace orlune {

struct WaylandSession {
  std::string id;
  std::string name;
  std::vector<std::string> command;
  bool is_default = false;

  bool operator==(const WaylandSession&) const = default;
};

// Where discovery looks; tests point these at fixtures.
struct SessionDiscoveryPaths {
  std::vector<std::string> session_directories = {"/usr/share/wayland-sessions",
                                                  "/usr/local/share/wayland-sessions"};
  std::vector<std::string> program_directories = {"/usr/local/bin", "/usr/bin", "/bin"};
};

// Turns one session file into a session. The error message is the one-line
// reason logged when the file is passed over.
// A session from the text of a session file named `file_name`.
Result<WaylandSession> session_from_desktop_entry(
    std::string_view content, std::string_view file_name, std::string_view default_session,
    const std::vector<std::string>& program_directories);

Result<WaylandSession> read_session_file(const std::string& path, std::string_view default_session,
                                         const std::vector<std::string>& program_directories);

// The valid sessions of both directories, the default ones first, then by
// name. Bad files are logged and passed over; only a directory that cannot
// be listed fails the whole discovery.
Result<std::vector<WaylandSession>> discover_wayland_sessions(std::string_view default_session,
                                                              const SessionDiscoveryPaths& paths);
Result<std::vector<WaylandSession>> discover_wayland_sessions(std::string_view default_session);

}  // namespace orlune
