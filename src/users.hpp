#pragma once

#include <cstdint>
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

// Which accounts with a login shell the list shows: those with a user id in
// [min_uid, max_uid] whose login name is not hidden. A hidden account can
// still log in by its typed name, where typed names are allowed.
struct ListedAccounts {
  std::uint32_t min_uid = 1000;
  // Absent: no upper bound.
  std::optional<std::uint32_t> max_uid = std::nullopt;
  // Login names, matched exactly.
  std::vector<std::string> hidden = {};
};

// True when `path` names a regular file (after symbolic links) that can be
// opened for reading.
bool is_readable_file(const std::string& path);

// The login users of an account database's text, with their pictures looked
// up under `paths`, sorted by display name. Logs nothing.
std::vector<LocalUser> local_users_from_passwd(std::string_view passwd_text,
                                               const UserDiscoveryPaths& paths,
                                               const ListedAccounts& listed = {});

// The listed accounts with a login shell (by default every user id of 1000
// or more), sorted by display name. Fails only when the account database
// cannot be read as text.
Result<std::vector<LocalUser>> discover_local_users(const UserDiscoveryPaths& paths,
                                                    const ListedAccounts& listed = {});
Result<std::vector<LocalUser>> discover_local_users(const ListedAccounts& listed = {});

}  // namespace orlune
