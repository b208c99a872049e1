#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace orlune {

struct LocalUser {
  std::string username;
  std::string display_name;
  std::optional<std::string> avatar;
};

// Where discovery looks; tests point these at fixtures.
struct UserDiscoveryPaths {
  std::string passwd = "/etc/passwd";
  std::string accounts_service = "/var/lib/AccountsService";
};

// True when `path` names a regular file (after symbolic links) that can be
// opened for reading.
bool is_readable_file(const std::string& path);

// The login users of an account database's text, with their pictures looked
// up under `paths`, sorted by display name. Logs nothing.
std::vector<LocalUser> local_users_from_passwd(std::string_view passwd_text,
                                               const UserDiscoveryPaths& paths);

// The accounts with a user id of 1000 or more and a login shell, sorted by
// display name. Fails only when the account database cannot be read as text.
Result<std::vector<LocalUser>> discover_local_users(const UserDiscoveryPaths& paths);
Result<std::vector<LocalUser>> discover_local_users();

}  // namespace orlune
