#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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

// The accounts of an account database: those the list shows, every login
// name it holds, listed or not, and the lines that hold no account.
struct LocalAccounts {
  // Sorted by display name.
  std::vector<LocalUser> listed;
  // Sorted by bytes.
  std::vector<std::string> names;
  std::vector<SkippedLine> skipped;
};

// The accounts of an account database, read line by line from its bytes;
// the listed ones each with the places of a picture: `~/.face`, then the
// AccountsService icon, then the Icon= lines of the AccountsService account
// file under `paths` (the one file read here). A line with a valid name
// keeps its account whatever else it holds: bytes that are not UTF-8 in its
// other fields become U+FFFD where they are shown (the display name); the
// home directory is a path and kept as it is. Blank lines are passed over.
// Logs nothing.
LocalAccounts local_accounts_from_passwd(std::string_view passwd, const UserDiscoveryPaths& paths,
                                         const ListedAccounts& listed = {});

// The account database's accounts; the listed ones are those with a login
// shell (by default every user id of 1000 or more). Never fails: each
// skipped line is one WARN naming its line number, and an account database
// that cannot be read is one WARN and no accounts (the form then offers the
// typed name).
LocalAccounts discover_local_accounts(const UserDiscoveryPaths& paths,
                                      const ListedAccounts& listed = {});
// Only the listed accounts of the same.
std::vector<LocalUser> discover_local_users(const UserDiscoveryPaths& paths,
                                            const ListedAccounts& listed = {});
std::vector<LocalUser> discover_local_users(const ListedAccounts& listed = {});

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
