#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session.hpp"
#include "state.hpp"
#include "users.hpp"

// Who logs in: a user from the list or, where typed names are offered, a
// name typed under "Other user…", the list's last row; and which rows a
// remembered login selects.
namespace orlune::login {

// Whether "Other user…" ends the user list: when [users] allow_other says
// so, and whenever nobody is listed. An account database that lists nobody
// (it cannot be read, or no line of it can be used) must not lock everybody
// out.
bool offers_typed_name(bool allow_other_user, const std::vector<LocalUser>& users);

// The login name for the user list's selected `row`: a listed user's, or
// the typed name trimmed of white space. Unexpected: the status text saying
// why there is none.
std::expected<std::string, std::string> login_name_for(std::size_t row,
                                                       const std::vector<LocalUser>& users,
                                                       bool allow_other_user,
                                                       std::string_view typed_name);

// The rows a remembered login selects.
struct Preselection {
  std::size_t user_row;
  // The name to type under "Other user…", for a login name not in the list.
  std::optional<std::string> typed_name;
  std::size_t session_row;
};

// Absent when the remembered user (not in the list and no "Other user…")
// or session is gone.
std::optional<Preselection> preselection_for(const RememberedLogin& remembered,
                                             const std::vector<LocalUser>& users,
                                             const std::vector<WaylandSession>& sessions,
                                             bool allow_other_user);

}  // namespace orlune::login
