#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A line of the account database that holds no usable account: fewer than
// seven fields, a login name that is empty, not UTF-8 or holds a control
// character, or a user id that is not a number. Its content is never kept:
// it may be what a user wrote.
struct SkippedLine {
  // Counted from 1.
  std::size_t number = 0;
  std::string_view reason;

  bool operator==(const SkippedLine&) const = default;
};

struct DiscoveredUsers {
  std::vector<LocalUser> users;
  std::vector<SkippedLine> skipped;
};

// The login users of an account database, read line by line from its bytes,
// sorted by display name, each with the places of a picture: `~/.face`, then
// the AccountsService icon, then the Icon= lines of the AccountsService
// account file under `paths` (the one file read here). A line with a valid
// name keeps its account whatever else it holds: bytes that are not UTF-8
// in its other fields become U+FFFD where they are shown (the display
// name); the home directory is a path and kept as it is. Blank lines are
// passed over. Logs nothing.
DiscoveredUsers local_users_from_passwd(std::string_view passwd, const UserDiscoveryPaths& paths,
                                        const ListedAccounts& listed = {});

// The listed accounts with a login shell (by default every user id of 1000
// or more), sorted by display name. Never fails: each skipped line is one
// WARN naming its line number, and an account database that cannot be read
// is one WARN and an empty list (the form then offers the typed name).
std::vector<LocalUser> discover_local_users(const UserDiscoveryPaths& paths,
                                            const ListedAccounts& listed = {});
std::vector<LocalUser> discover_local_users(const ListedAccounts& listed = {});

}  // namespace orlune
