#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace orlune {

// Where a user's picture is: paths only. Discovery never looks at these
// files: they may lie in a home directory whose file system never answers.
// The picture is looked for when it is to be shown, away from the window.
struct AvatarCandidates {
  // In the order they are tried.
  std::vector<std::string> paths;
  // Searched for, as discovery does: the first path that is a readable
  // regular file is the picture, and the others are passed over in silence.
  // Otherwise there is one path, named outright, and whatever keeps it from
  // being shown is reported.
  bool searched = false;

  AvatarCandidates() = default;
  AvatarCandidates(std::nullopt_t) {}
  // The picture named outright at `path`, or none.
  AvatarCandidates(std::string path);
  AvatarCandidates(std::optional<std::string> path);
  static AvatarCandidates search(std::vector<std::string> paths);

  bool empty() const { return paths.empty(); }
  auto operator<=>(const AvatarCandidates&) const = default;
};

struct LocalUser {
  std::string username;
  std::string display_name;
  AvatarCandidates avatar;
};

// Where discovery looks; tests point these at fixtures.
struct UserDiscoveryPaths {
  std::string passwd = "/etc/passwd";
  std::string accounts_service = "/var/lib/AccountsService";
};

// The login users of an account database's text, sorted by display name,
// each with the places of a picture: `~/.face`, then the AccountsService
// icon, then the Icon= lines of the AccountsService account file under
// `paths` (the one file read here). Logs nothing.
std::vector<LocalUser> local_users_from_passwd(std::string_view passwd_text,
                                               const UserDiscoveryPaths& paths);

// The accounts with a user id of 1000 or more and a login shell, sorted by
// display name. Fails only when the account database cannot be read as text.
Result<std::vector<LocalUser>> discover_local_users(const UserDiscoveryPaths& paths);
Result<std::vector<LocalUser>> discover_local_users();

}  // namespace orlune
