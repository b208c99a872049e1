/*
 * Remembers which session each user last started, as a TOML file with the most recent login first
 * and one entry per name. Loading reads the file under strict limits, parses it and checks every
 * key; whatever goes wrong is logged and gives an empty list, so the caller has no error to
 * handle. Between loading and saving, the list is a plain value that the caller passes in and gets
 * back changed, and nothing is kept here. Saving writes the list out as text and returns a failure
 * as well as logging it.
 */
#include "state.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <expected>

#include "support/fd.hpp"
#include "support/file.hpp"
#include "support/log.hpp"
#include "support/path.hpp"
#include "support/text.hpp"

namespace orlune {
namespace {

constexpr std::string_view kTarget = "orlune_greeter::state";

// value_exact converts nothing, so a number or a boolean is refused and not turned into text. An
// empty string is refused as well.
Result<std::string> read_string_key(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::unexpected(Error(fmt::format("missing key `{}`", key)));
  auto value = node->value_exact<std::string>();
  if (!value) return std::unexpected(Error(fmt::format("`{}` is not a string", key)));
  if (value->empty()) return std::unexpected(Error(fmt::format("`{}` is empty", key)));
  return *value;
}

// A table of exactly the string keys `user` and `session`: the whole older
// file, or one entry of `logins`.
Result<RememberedLogin> read_login(const toml::table& table) {
  // Unknown keys are looked for first, so a misspelt "sesion" is reported as unexpected and not as
  // a missing `session`.
  for (const auto& [key, value] : table) {
    if (key != "user" && key != "session") {
      return std::unexpected(Error(fmt::format("unexpected key `{}`", key.str())));
    }
  }
  auto user = read_string_key(table, "user");
  if (!user) return std::unexpected(user.error());
  auto session = read_string_key(table, "session");
  if (!session) return std::unexpected(session.error());
  return RememberedLogin{std::move(*user), std::move(*session)};
}

// Call it only for a document that has the key `logins`: the lookup below is used without a null
// check. One bad entry refuses the whole document.
Result<RememberedLogins> read_logins(const toml::table& document) {
  for (const auto& [key, value] : document) {
    if (key != "logins") {
      return std::unexpected(Error(fmt::format("unexpected key `{}`", key.str())));
    }
  }
  const toml::array* entries = document.get("logins")->as_array();
  if (entries == nullptr) return std::unexpected(Error("`logins` is not an array"));
  RememberedLogins logins;
  // Counts from 1 and includes repeated names, so the number in an error is the entry's place in
  // the file.
  std::size_t number = 0;
  for (const toml::node& entry : *entries) {
    ++number;
    const toml::table* table = entry.as_table();
    if (table == nullptr) {
      return std::unexpected(Error(fmt::format("`logins` entry {} is not a table", number)));
    }
    auto login = read_login(*table);
    if (!login) {
      return std::unexpected(
          Error(fmt::format("`logins` entry {}: {}", number, login.error().message())));
    }
    // Written by hand, perhaps: the first entry of a name is its latest.
    if (std::ranges::find(logins.recent, login->username, &RememberedLogin::username) !=
        logins.recent.end()) {
      continue;
    }
    // Checked after the search for repeats, so these do not use up the limit. The entries after
    // this point are not looked at, not even for errors.
    if (logins.recent.size() == kRememberedLoginsLimit) break;
    logins.recent.push_back(std::move(*login));
  }
  return logins;
}

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text) {
  std::string result = "\"";
  for (char c : text) {
    // char may be signed: without the cast, the bytes of a non-ASCII letter could be negative,
    // pass as below 0x20 and be escaped one by one.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      result += '\\';
      result += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      result += fmt::format("\\u{:04X}", byte);
    } else {
      result += c;
    }
  }
  return result + "\"";
}

// Why the state file was not read.
struct Unread {
  // Nothing is there: a first start.
  bool missing = false;
  // Goes into the log as it is; empty when the file is missing.
  std::string reason;
};

constexpr std::string_view kTooLarge = "larger than 1 MiB";

// The result converts to any std::expected with an Unread error, so both reading functions can
// return it directly.
std::unexpected<Unread> refused(std::string reason) {
  return std::unexpected(Unread{.missing = false, .reason = std::move(reason)});
}

// Names only what is not a regular file. Links have no case here, as opening one has already
// failed.
std::string_view kind_of_file(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

// At most the limit and one byte more, which tells a file that is too large.
std::expected<std::string, Unread> read_capped(int fd) {
  std::string content;
  char buffer[16384];
  while (content.size() <= kStateFileLimit) {
    // With exactly the limit read, one more byte is asked for. If it arrives, the loop ends and
    // the file is refused; if read returns 0, the file just fits and its text is returned.
    const std::size_t wanted = std::min(sizeof buffer, kStateFileLimit + 1 - content.size());
    const ssize_t count = ::read(fd, buffer, wanted);
    // A signal came before any data; nothing is lost by reading again.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return refused(os_error_text(errno));
    if (count == 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  return refused(std::string(kTooLarge));
}

// The state file's text, read only from a regular file of at most the
// limit. The last name is not followed, so a symbolic link is refused; a
// FIFO or a device is opened without waiting for a writer (nor becoming a
// controlling terminal) and refused before a byte is read. The size is
// counted as it is read too: a file may grow, and some say they are empty.
std::expected<std::string, Unread> read_state_text(const std::string& path) {
  if (holds_nul(path)) return refused(os_error_text(EINVAL));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    // Only this error counts as a first start. A file that is there but cannot be opened, for want
    // of permission for example, is reported as a problem.
    if (errno == ENOENT) return std::unexpected(Unread{.missing = true, .reason = ""});
    if (errno == ELOOP) return refused("not a regular file: a symbolic link");
    return refused(os_error_text(errno));
  }
  struct stat status {};
  // Asks about the open descriptor and not the path, so the file that is judged is the one that is
  // read, even if the name is given to another file meanwhile.
  if (::fstat(fd.get(), &status) != 0) return refused(os_error_text(errno));
  if (!S_ISREG(status.st_mode)) {
    return refused(fmt::format("not a regular file: {}", kind_of_file(status.st_mode)));
  }
  // Refuses a file known to be too large before reading it; the count in read_capped covers sizes
  // that turn out wrong.
  if (static_cast<std::uintmax_t>(status.st_size) > kStateFileLimit) {
    return refused(std::string(kTooLarge));
  }
  auto content = read_capped(fd.get());
  if (content && !text::is_valid_utf8(*content)) {
    return refused("stream did not contain valid UTF-8");
  }
  return content;
}

}  // namespace

// Moves the user to the front with the new session: ann, bob, cy with bob starting gives bob, ann,
// cy. The older entry is erased first, which keeps one entry per name and needs `started` before
// it is moved from.
RememberedLogins with_started_login(RememberedLogins remembered, RememberedLogin started) {
  std::erase_if(remembered.recent,
                [&](const RememberedLogin& login) { return login.username == started.username; });
  remembered.recent.insert(remembered.recent.begin(), std::move(started));
  // Cuts from the end, where the oldest logins are.
  if (remembered.recent.size() > kRememberedLoginsLimit) {
    remembered.recent.resize(kRememberedLoginsLimit);
  }
  return remembered;
}

RememberedLogins without_logins_of(RememberedLogins remembered,
                                   const std::vector<std::string>& usernames) {
  std::erase_if(remembered.recent, [&](const RememberedLogin& login) {
    return std::ranges::find(usernames, login.username) != usernames.end();
  });
  return remembered;
}

// Tries the user's remembered session, then the first default one, then the first of the list. It
// is empty only when there are no sessions, so an index it returns is valid for `sessions`.
std::optional<std::size_t> session_index_for(const RememberedLogins& remembered,
                                             std::string_view username,
                                             const std::vector<WaylandSession>& sessions) {
  if (sessions.empty()) return std::nullopt;
  auto login = std::ranges::find(remembered.recent, username, &RememberedLogin::username);
  if (login != remembered.recent.end()) {
    auto session = std::ranges::find(sessions, login->session, &WaylandSession::id);
    // A remembered session may have been uninstalled since; its id is then not found and the user
    // gets the fallback.
    if (session != sessions.end()) return static_cast<std::size_t>(session - sessions.begin());
  }
  auto fallback = std::ranges::find_if(sessions, &WaylandSession::is_default);
  return fallback == sessions.end() ? 0 : static_cast<std::size_t>(fallback - sessions.begin());
}

Result<RememberedLogins> parse_state(std::string_view text) {
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(
        Error(fmt::format("TOML parse error at line {}, column {}: {}", error.source().begin.line,
                          error.source().begin.column, error.description())));
  }
  // This key alone tells the two forms apart. An empty file has neither form and fails below with
  // a missing `user`.
  if (document.contains("logins")) return read_logins(document);
  // The form written before each user's session was kept: the last login.
  auto login = read_login(document);
  if (!login) return std::unexpected(login.error());
  return RememberedLogins{{std::move(*login)}};
}

// Each login becomes a line such as { user = "ann", session = "sway" }, with a comma even after
// the last, which TOML allows in arrays. An empty list gives an empty array, which parse_state
// reads back as no logins.
std::string format_state(const RememberedLogins& logins) {
  std::string text =
      "# The last session of each login name on this screen, the most recent login first;\n"
      "# the first is preselected at the next start. Written by orlune-greeter.\n"
      "logins = [\n";
  for (const RememberedLogin& login : logins.recent) {
    text += fmt::format("  {{ user = {}, session = {} }},\n", quoted(login.username),
                        quoted(login.session));
  }
  return text + "]\n";
}

// An empty list can mean no file, an unreadable one or a malformed one; only the log tells which.
RememberedLogins load_state_from(const std::string& path) {
  auto content = read_state_text(path);
  if (!content) {
    // Every machine starts without one: nothing has been remembered yet.
    if (content.error().missing) {
      log::info(kTarget, "no remembered login yet", {log::outside("path", path)});
    } else {
      log::warn(kTarget, "could not read the remembered login",
                {log::outside("path", path), log::bare("error", content.error().reason)});
    }
    return {};
  }
  auto logins = parse_state(*content);
  if (!logins) {
    log::warn(kTarget, "ignoring a malformed remembered login",
              {log::outside("path", path), log::outside("error", logins.error().message())});
    return {};
  }
  log::info(kTarget, "remembered login loaded", {log::outside("path", path)});
  return std::move(*logins);
}

RememberedLogins load_state() { return load_state_from(std::string(kStatePath)); }

// The caller need not log a failure again; it is returned so that the caller can react.
Result<void> save_state_to(const std::string& path, const RememberedLogins& logins) {
  auto written = replace_file(path, {format_state(logins)});
  if (!written) {
    log::warn(kTarget, "could not remember the login",
              {log::outside("path", path), log::bare("error", written.error().message())});
    return written;
  }
  log::info(kTarget, "login remembered", {log::outside("path", path)});
  return {};
}

}  // namespace orlune
