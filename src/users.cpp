#include "users.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <string_view>

#include "support/file.hpp"
#include "support/log.hpp"
#include "support/path.hpp"
#include "support/text.hpp"

namespace orlune {
namespace {

constexpr std::string_view kLogTarget = "orlune_greeter::users";
constexpr std::size_t kPasswdFieldCount = 7;
constexpr std::size_t kMaxFaceNameBytes = 32;

// The fields of one passwd line that discovery looks at.
struct PasswdLine {
  std::string_view username;
  std::uint32_t uid = 0;
  std::string_view gecos;
  std::string_view home;
  std::string_view shell;
};

// One optional '+', then ASCII digits only, no larger than 2^32 - 1.
std::optional<std::uint32_t> parse_uid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// A login name the greeter can show and send to greetd: not empty, valid
// UTF-8 (greetd is spoken to in JSON text) and free of C0 and C1 control
// characters and DEL, which could only garble a log line or a file name.
bool is_valid_login_name(std::string_view name) {
  if (name.empty() || !text::is_valid_utf8(name)) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // In valid UTF-8 a C1 control is the byte pair C2 80..C2 9F.
    if (byte == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return false;
  }
  return true;
}

// A line's fields, or why it holds no account. The name is checked before
// the user id: a line whose name cannot be used is of no use whatever else
// it holds.
std::expected<PasswdLine, std::string_view> parse_passwd_line(std::string_view line) {
  std::string_view fields[kPasswdFieldCount];
  std::size_t count = 0;
  std::size_t start = 0;
  while (count < kPasswdFieldCount) {
    std::size_t colon = line.find(':', start);
    if (colon == std::string_view::npos) {
      fields[count++] = line.substr(start);
      break;
    }
    fields[count++] = line.substr(start, colon - start);
    start = colon + 1;
  }
  if (count < kPasswdFieldCount) return std::unexpected("fewer than seven fields");
  if (!is_valid_login_name(fields[0])) {
    return std::unexpected("the login name is empty, not UTF-8 or holds a control character");
  }
  auto uid = parse_uid(fields[2]);
  if (!uid) return std::unexpected("the user id is not a number from 0 to 4294967295");
  return PasswdLine{fields[0], *uid, fields[4], fields[5], fields[6]};
}

bool is_listed(const PasswdLine& entry, const ListedAccounts& listed) {
  if (entry.uid < listed.min_uid) return false;
  if (listed.max_uid && entry.uid > *listed.max_uid) return false;
  return std::ranges::find(listed.hidden, entry.username) == listed.hidden.end();
}

// The fields other than the name are the user's to write (chfn) or from
// older systems, in any encoding: they are read as text with each stray
// byte replaced.
bool has_login_shell(std::string_view shell_field) {
  const std::string shell = text::with_replacement_characters(shell_field);
  const std::string_view trimmed = text::trim_white_space(shell);
  return !trimmed.empty() && !trimmed.ends_with("/false") && !trimmed.ends_with("/nologin");
}

std::string display_name_for(const PasswdLine& entry) {
  const std::string gecos =
      text::with_replacement_characters(entry.gecos.substr(0, entry.gecos.find(',')));
  std::string_view name = text::trim_white_space(gecos);
  return std::string(name.empty() ? entry.username : name);
}

// Login names that may be used as a file name in a home directory: short,
// not "." or "..", no '/'. (Valid names hold no control character.)
bool is_safe_face_owner(std::string_view username) {
  if (username.size() > kMaxFaceNameBytes) return false;
  return username != "." && username != ".." && username.find('/') == std::string_view::npos;
}

// AccountsService keeps one file per user, named after the login name. A
// name that is not a single path component would point the lookup outside
// its directory, so such names get no AccountsService picture.
bool is_single_path_component(std::string_view username) {
  return !username.empty() && username != "." && username != ".." &&
         username.find('/') == std::string_view::npos;
}

// The Icon= lines of an AccountsService account file, in order. The file is
// root's, in /var/lib, and read whole; the paths it names are not looked at.
std::vector<std::string> icons_from_account_file(const std::string& account_file) {
  std::vector<std::string> icons;
  auto content = read_text_file(account_file);
  if (!content) return icons;
  for (std::string_view line : text::split_lines(*content)) {
    if (!line.starts_with("Icon=")) continue;
    std::string_view icon = text::trim_white_space(line.substr(5));
    if (!icon.empty()) icons.emplace_back(icon);
  }
  return icons;
}

// A home of "" (none known yet) gives AccountsService's places alone.
AvatarCandidates avatar_candidates(std::string_view username, std::string_view home,
                                   const UserDiscoveryPaths& paths) {
  std::vector<std::string> candidates;
  if (!home.empty() && is_safe_face_owner(username)) {
    candidates.push_back(join_path(home, ".face"));
  }
  if (is_single_path_component(username)) {
    candidates.push_back(join_path(join_path(paths.accounts_service, "icons"), username));
    for (std::string& icon :
         icons_from_account_file(join_path(join_path(paths.accounts_service, "users"), username))) {
      candidates.push_back(std::move(icon));
    }
  }
  return AvatarCandidates::search(std::move(candidates));
}

bool by_display_name(const LocalUser& a, const LocalUser& b) {
  return a.display_name < b.display_name;
}

}  // namespace

AvatarCandidates::AvatarCandidates(std::string path) : paths{std::move(path)} {}

AvatarCandidates::AvatarCandidates(std::optional<std::string> path) {
  if (path) paths.push_back(std::move(*path));
}

AvatarCandidates AvatarCandidates::search(std::vector<std::string> paths) {
  AvatarCandidates candidates;
  candidates.paths = std::move(paths);
  candidates.searched = true;
  return candidates;
}

LocalAccounts local_accounts_from_passwd(std::string_view passwd, const UserDiscoveryPaths& paths,
                                         const ListedAccounts& listed) {
  LocalAccounts accounts;
  const std::vector<std::string_view> lines = text::split_lines(passwd);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    // A blank line holds nothing, not even a mistake worth a warning.
    if (lines[index].find_first_not_of(" \t") == std::string_view::npos) continue;
    auto entry = parse_passwd_line(lines[index]);
    if (!entry) {
      accounts.skipped.push_back({index + 1, entry.error()});
      continue;
    }
    accounts.names.emplace_back(entry->username);
    if (!is_listed(*entry, listed) || !has_login_shell(entry->shell)) continue;
    accounts.listed.push_back(LocalUser{
        .username = std::string(entry->username),
        .display_name = display_name_for(*entry),
        .avatar = avatar_candidates(entry->username, entry->home, paths),
    });
  }
  std::stable_sort(accounts.listed.begin(), accounts.listed.end(), by_display_name);
  std::ranges::sort(accounts.names);
  return accounts;
}

LocalAccounts discover_local_accounts(const UserDiscoveryPaths& paths,
                                      const ListedAccounts& listed) {
  auto content = read_file(paths.passwd);
  if (!content) {
    // Nobody is listed, and nobody is locked out: the form offers the
    // typed name.
    log::warn(kLogTarget, "could not read the account database, listing nobody",
              {log::outside("path", paths.passwd), log::bare("error", content.error().text())});
    return {};
  }
  LocalAccounts accounts = local_accounts_from_passwd(*content, paths, listed);
  // The line's content is never logged: it may hold what a user wrote.
  for (const SkippedLine& line : accounts.skipped) {
    log::warn(kLogTarget, "skipping a malformed account line",
              {log::outside("path", paths.passwd), log::bare("line", std::to_string(line.number)),
               log::bare("reason", line.reason)});
  }
  log::info(kLogTarget, "local login users discovered",
            {log::bare("count", std::to_string(accounts.listed.size()))});
  return accounts;
}

std::vector<LocalUser> discover_local_users(const UserDiscoveryPaths& paths,
                                            const ListedAccounts& listed) {
  return discover_local_accounts(paths, listed).listed;
}

std::optional<LocalUser> listed_user_from(const AccountEntry& entry,
                                          const UserDiscoveryPaths& paths,
                                          const ListedAccounts& listed) {
  const PasswdLine line{entry.username, entry.uid, entry.gecos, entry.home, entry.shell};
  if (!is_listed(line, listed) || !has_login_shell(line.shell)) return std::nullopt;
  return LocalUser{
      .username = entry.username,
      .display_name = display_name_for(line),
      .avatar = avatar_candidates(entry.username, entry.home, paths),
  };
}

LocalUser user_before_lookup(std::string_view username, const UserDiscoveryPaths& paths) {
  return LocalUser{
      .username = std::string(username),
      .display_name = std::string(username),
      .avatar = avatar_candidates(username, "", paths),
  };
}

std::vector<LocalUser> discover_local_users(const ListedAccounts& listed) {
  return discover_local_users(UserDiscoveryPaths{}, listed);
}

}  // namespace orlune
