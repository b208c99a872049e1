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

// The login names of the accounts that logged in on this screen and are not
// in the local account database (a directory's: LDAP, Active Directory),
// the most recent first, at most `limit`. `local_names` is sorted.
std::vector<std::string> recent_directory_names(const RememberedLogins& remembered,
                                                const std::vector<std::string>& local_names,
                                                std::size_t limit);

// What typing in the user list looks for in a row: its display name and its
// login name, folded for case and normalised, apart so that what is typed
// never matches across the two.
std::string search_text(std::string_view display_name, std::string_view username);

// What was typed, folded the same way.
std::string search_query(std::string_view typed);

// The row is one the list keeps while `query` is typed: the query occurs in
// its display name or its login name. An empty query keeps every row.
bool matches_search(std::string_view text, std::string_view query);

}  // namespace orlune::login
