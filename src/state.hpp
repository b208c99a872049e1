#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session.hpp"
#include "support/error.hpp"

// The logins on this screen, kept between starts: the last one is
// preselected at the next start, and choosing a user selects the session
// that user last started. Holds login names and session ids, nothing else.
namespace orlune {

struct RememberedLogin {
  // The login name as sent to greetd: a list user's, or one typed under
  // "Other user…".
  std::string username;
  // The session's id (its file name without ".desktop").
  std::string session;

  bool operator==(const RememberedLogin&) const = default;
};

// Each login name once, with the last session it started, the most recent
// login first.
struct RememberedLogins {
  std::vector<RememberedLogin> recent;

  // The last login on this screen; null when there is none.
  const RememberedLogin* last() const { return recent.empty() ? nullptr : &recent.front(); }

  bool operator==(const RememberedLogins&) const = default;
};

// How many login names are kept; the least recent go first. Enough for any
// shared machine, and the file stays small (a few dozen bytes a name).
inline constexpr std::size_t kRememberedLoginsLimit = 1000;

// The largest state file read: 1,000 names take well under 100 KiB, and
// anything far beyond that is not the greeter's.
inline constexpr std::size_t kStateFileLimit = 1024 * 1024;

inline constexpr std::string_view kStatePath = "/var/lib/orlune-greeter/state.toml";

// `remembered` with `started` as the most recent login: its name moves to
// the front with its new session, and the least recent names beyond the
// limit are dropped.
RememberedLogins with_started_login(RememberedLogins remembered, RememberedLogin started);

// `remembered` without the logins of these names.
RememberedLogins without_logins_of(RememberedLogins remembered,
                                   const std::vector<std::string>& usernames);

// The index in `sessions` to select when `username` is chosen: the session
// that name last started, when it is still installed; otherwise the first
// default session, else the first. Absent when there is no session.
std::optional<std::size_t> session_index_for(const RememberedLogins& remembered,
                                             std::string_view username,
                                             const std::vector<WaylandSession>& sessions);

// Reads the state file's text. Two forms are read: a `logins` array of
// inline tables {user, session}, most recent first, and the older form of
// the string keys `user` and `session` alone (one login). Names and
// sessions must be non-empty strings; a name listed twice keeps its first
// (most recent) entry, and entries beyond the limit are dropped. Logs
// nothing.
Result<RememberedLogins> parse_state(std::string_view text);

// The file's text for these logins, in the `logins` form.
std::string format_state(const RememberedLogins& logins);

// Reads the state file at `path`. A missing file is a first start (INFO).
// Only a regular file of at most kStateFileLimit is read, and nothing waits:
// a symbolic link, a FIFO, a device, a larger file, one that is not UTF-8 or
// is malformed gives one WARN and is replaced at the next save. Never fails
// the caller: what cannot be read is nothing remembered.
RememberedLogins load_state_from(const std::string& path);
RememberedLogins load_state();

// Writes the state file through a temporary file in the same directory that
// is renamed over whatever is at `path` (a link is replaced, not followed),
// and syncs the directory, so a crash never leaves a torn file. A failure
// is logged (WARN) and returned.
Result<void> save_state_to(const std::string& path, const RememberedLogins& logins);

}  // namespace orlune
