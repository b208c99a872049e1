#pragma once

#include <optional>
#include <string>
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

Result<std::vector<LocalUser>> discover_local_users(const UserDiscoveryPaths& paths);
Result<std::vector<LocalUser>> discover_local_users();

}  // namespace orlune
