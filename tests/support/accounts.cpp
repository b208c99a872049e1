/*
 * Builds the fixed users, sessions and window configuration that tests share, with the two make
 * functions filling in single records.
 */
#include "support/accounts.hpp"

#include <utility>

namespace orlune::testing {

LocalUser make_user(std::string username, std::string display_name,
                    std::optional<std::string> avatar) {
  return LocalUser{std::move(username), std::move(display_name), std::move(avatar)};
}

WaylandSession make_session(std::string id, std::string name, bool is_default) {
  return WaylandSession{std::move(id), std::move(name), {"/usr/bin/true"}, is_default};
}

std::vector<LocalUser> two_users() {
  return {make_user("alice", "Alice Liddell"), make_user("bob", "Bob")};
}

std::vector<WaylandSession> two_sessions() {
  // The default is deliberately not first in the list, so taking the first session and taking the
  // default give different results.
  return {make_session("sway", "Sway"), make_session("orlune", "Orlune", true)};
}

GreeterConfig plain_config() {
  GreeterConfig config;
  config.appearance.wallpaper = "/nonexistent/orlune-wallpaper.png";
  return config;
}

}  // namespace orlune::testing
