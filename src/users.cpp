#include "users.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "support/fd.hpp"
#include "support/file.hpp"
#include "support/log.hpp"
#include "support/path.hpp"
#include "support/text.hpp"

namespace orlune {
namespace {

constexpr std::string_view kLogTarget = "orlune_greeter::users";
constexpr std::uint32_t kFirstLoginUid = 1000;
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

std::optional<PasswdLine> parse_passwd_line(std::string_view line) {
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
  if (count < kPasswdFieldCount) return std::nullopt;
  auto uid = parse_uid(fields[2]);
  if (!uid) return std::nullopt;
  return PasswdLine{fields[0], *uid, fields[4], fields[5], fields[6]};
}

bool has_login_shell(std::string_view shell) {
  shell = text::trim_white_space(shell);
  return !shell.empty() && !shell.ends_with("/false") && !shell.ends_with("/nologin");
}

std::string display_name_for(const PasswdLine& entry) {
  std::string_view name = text::trim_white_space(entry.gecos.substr(0, entry.gecos.find(',')));
  return std::string(name.empty() ? entry.username : name);
}

// Login names that may be used as a file name in a home directory: short,
// not "." or "..", no '/' and no C0 or C1 control character. The text is
// valid UTF-8, so a C1 control is the byte pair C2 80..C2 9F.
bool is_safe_face_owner(std::string_view username) {
  if (username.empty() || username.size() > kMaxFaceNameBytes) return false;
  if (username == "." || username == "..") return false;
  for (std::size_t i = 0; i < username.size(); ++i) {
    const auto byte = static_cast<unsigned char>(username[i]);
    if (byte == '/' || byte < 0x20 || byte == 0x7F) return false;
    if (byte == 0xC2 && i + 1 < username.size()) {
      const auto next = static_cast<unsigned char>(username[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

// AccountsService keeps one file per user, named after the login name. A
// name that is not a single path component would point the lookup outside
// its directory, so such names get no AccountsService picture.
bool is_single_path_component(std::string_view username) {
  return !username.empty() && username != "." && username != ".." &&
         username.find('/') == std::string_view::npos;
}

std::optional<std::string> icon_from_account_file(const std::string& account_file) {
  auto content = read_text_file(account_file);
  if (!content) return std::nullopt;
  for (std::string_view line : text::split_lines(*content)) {
    if (!line.starts_with("Icon=")) continue;
    std::string_view icon = text::trim_white_space(line.substr(5));
    if (icon.empty()) continue;
    std::string path(icon);
    if (is_readable_file(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> find_avatar(const PasswdLine& entry, const UserDiscoveryPaths& paths) {
  if (!entry.home.empty() && is_safe_face_owner(entry.username)) {
    std::string face = join_path(entry.home, ".face");
    if (is_readable_file(face)) return face;
  }
  if (!is_single_path_component(entry.username)) return std::nullopt;
  std::string icon = join_path(join_path(paths.accounts_service, "icons"), entry.username);
  if (is_readable_file(icon)) return icon;
  return icon_from_account_file(
      join_path(join_path(paths.accounts_service, "users"), entry.username));
}

}  // namespace

bool is_readable_file(const std::string& path) {
  if (holds_nul(path)) return false;
  // Devices and FIFOs are never opened: opening one can block or have side
  // effects. The type is checked again on the descriptor in case the path
  // changed in between.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  return fd && ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode);
}

std::vector<LocalUser> local_users_from_passwd(std::string_view passwd_text,
                                               const UserDiscoveryPaths& paths) {
  std::vector<LocalUser> users;
  for (std::string_view line : text::split_lines(passwd_text)) {
    auto entry = parse_passwd_line(line);
    if (!entry || entry->uid < kFirstLoginUid || !has_login_shell(entry->shell)) continue;
    users.push_back(LocalUser{
        .username = std::string(entry->username),
        .display_name = display_name_for(*entry),
        .avatar = find_avatar(*entry, paths),
    });
  }
  std::stable_sort(users.begin(), users.end(), [](const LocalUser& a, const LocalUser& b) {
    return a.display_name < b.display_name;
  });
  return users;
}

Result<std::vector<LocalUser>> discover_local_users(const UserDiscoveryPaths& paths) {
  auto content = read_text_file(paths.passwd);
  if (!content)
    return std::unexpected(Error(content.error().text()).context("reading " + paths.passwd));

  std::vector<LocalUser> users = local_users_from_passwd(*content, paths);
  log::info(kLogTarget, "local login users discovered",
            {log::bare("count", std::to_string(users.size()))});
  return users;
}

Result<std::vector<LocalUser>> discover_local_users() {
  return discover_local_users(UserDiscoveryPaths{});
}

}  // namespace orlune
