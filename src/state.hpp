#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

// The last login on this screen, kept between starts so that the next one
// can preselect it. Holds the login name and the session id, nothing else.
namespace orlune {

struct RememberedLogin {
  // The login name as sent to greetd: a list user's, or one typed under
  // "Other user…".
  std::string username;
  // The session's id (its file name without ".desktop").
  std::string session;

  bool operator==(const RememberedLogin&) const = default;
};

inline constexpr std::string_view kStatePath = "/var/lib/orlune-greeter/state.toml";

// Reads the state file's text: exactly the string keys `user` and `session`,
// neither empty. Logs nothing.
Result<RememberedLogin> parse_state(std::string_view text);

// The file's text for a login.
std::string format_state(const RememberedLogin& login);

// Reads the state file at `path`. A missing file is a first start (INFO); an
// unreadable or malformed one gives one WARN. Never fails the caller.
std::optional<RememberedLogin> load_state_from(const std::string& path);
std::optional<RememberedLogin> load_state();

// Writes the state file through a temporary file in the same directory that
// is renamed over the old one, so a crash never leaves a torn file. A
// failure is logged (WARN) and returned.
Result<void> save_state_to(const std::string& path, const RememberedLogin& login);

}  // namespace orlune
