#include "session.hpp"

// Placeholder until session discovery lands.
namespace orlune {

Result<std::vector<std::string>> split_shell_words(std::string_view) {
  return std::vector<std::string>{};
}

Result<std::vector<WaylandSession>> discover_wayland_sessions(std::string_view,
                                                              const SessionDiscoveryPaths&) {
  return std::vector<WaylandSession>{};
}

Result<std::vector<WaylandSession>> discover_wayland_sessions(std::string_view default_session) {
  return discover_wayland_sessions(default_session, SessionDiscoveryPaths{});
}

}  // namespace orlune
