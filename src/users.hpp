#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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

// The accounts of an account database: those the list shows, and every
// login name it holds, listed or not.
struct LocalAccounts {
  // Sorted by display name.
  std::vector<LocalUser> listed;
  // Sorted by bytes.
  std::vector<std::string> names;
};

// The login users of an account database's text, sorted by display name,
// each with the places of a picture: `~/.face`, then the AccountsService
// icon, then the Icon= lines of the AccountsService account file under
// `paths` (the one file read here). Logs nothing.
std::vector<LocalUser> local_users_from_passwd(std::string_view passwd_text,
                                               const UserDiscoveryPaths& paths,
                                               const ListedAccounts& listed = {});
// The same, with every login name of the text besides.
LocalAccounts local_accounts_from_passwd(std::string_view passwd_text,
                                         const UserDiscoveryPaths& paths,
                                         const ListedAccounts& listed = {});

// The listed accounts with a login shell (by default every user id of 1000
// or more), sorted by display name. Fails only when the account database
// cannot be read as text.
Result<std::vector<LocalUser>> discover_local_users(const UserDiscoveryPaths& paths,
                                                    const ListedAccounts& listed = {});
Result<std::vector<LocalUser>> discover_local_users(const ListedAccounts& listed = {});
// The same, with every login name of the account database besides.
Result<LocalAccounts> discover_local_accounts(const UserDiscoveryPaths& paths,
                                              const ListedAccounts& listed = {});

// An account as the system's account lookup (NSS: files, a directory through
// sssd, winbind or nslcd) gives it.
struct AccountEntry {
  std::string username;
  std::uint32_t uid = 0;
  std::string gecos;
  std::string home;
  std::string shell;

  bool operator==(const AccountEntry&) const = default;
};

// The user the list shows for an account, when it is listed as a local one
// would be (its user id in range, not hidden, a login shell): its display
// name from the GECOS field and the places of its picture (`~/.face` in the
// home the entry names, then AccountsService's, under `paths`). Reads the
// AccountsService account file; looks at no picture.
std::optional<LocalUser> listed_user_from(const AccountEntry& entry,
                                          const UserDiscoveryPaths& paths,
                                          const ListedAccounts& listed);

// A login name whose account has not been looked up yet: the name is its
// display name, and its picture is AccountsService's, which needs no home.
LocalUser user_before_lookup(std::string_view username, const UserDiscoveryPaths& paths);

// What the account lookup said of a recent login name, as the list takes it.
namespace directory_answer {
// The account exists and is listed: its name and picture.
struct Listed {
  LocalUser user;
};
// The account exists, but is not one the list shows (a user id outside the
// range, no login shell): it is still remembered.
struct NotListed {};
// The lookup does not know the name: the account has gone.
struct Unknown {};
// The lookup failed or did not answer in time: nothing is known.
struct Failed {
  std::string reason;
};
}  // namespace directory_answer

struct DirectoryAnswer {
  std::string username;
  std::variant<directory_answer::Listed, directory_answer::NotListed, directory_answer::Unknown,
               directory_answer::Failed>
      outcome;
};

}  // namespace orlune
