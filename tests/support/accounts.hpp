#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "session.hpp"
#include "users.hpp"

// Accounts, sessions and configurations that many tests log in with.
namespace orlune::testing {

LocalUser make_user(std::string username, std::string display_name,
                    std::optional<std::string> avatar = std::nullopt);
// A session whose command is /usr/bin/true.
WaylandSession make_session(std::string id, std::string name, bool is_default = false);

// alice ("Alice Liddell") and bob ("Bob").
std::vector<LocalUser> two_users();
// "Sway", then the default "Orlune".
std::vector<WaylandSession> two_sessions();

// A window configuration whose wallpaper does not exist and whose clock shows.
GreeterConfig plain_config();

}  // namespace orlune::testing
