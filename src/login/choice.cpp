#include "login/choice.hpp"

#include <algorithm>

#include "support/text.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::login {

bool offers_typed_name(bool allow_other_user, const std::vector<LocalUser>& users) {
  return allow_other_user || users.empty();
}

std::expected<std::string, std::string> login_name_for(std::size_t row,
                                                       const std::vector<LocalUser>& users,
                                                       bool allow_other_user,
                                                       std::string_view typed_name) {
  if (row < users.size()) return users[row].username;
  if (!allow_other_user || row != users.size()) {
    return std::unexpected(_("No login user is available."));
  }
  const std::string_view name = text::trim_white_space(typed_name);
  if (name.empty()) return std::unexpected(_("Enter a username."));
  return std::string(name);
}

std::optional<Preselection> preselection_for(const RememberedLogin& remembered,
                                             const std::vector<LocalUser>& users,
                                             const std::vector<WaylandSession>& sessions,
                                             bool allow_other_user) {
  auto user = std::ranges::find(users, remembered.username, &LocalUser::username);
  auto session = std::ranges::find(sessions, remembered.session, &WaylandSession::id);
  // A name that is not in the list can only come back as a typed one.
  const bool listed = user != users.end();
  if ((!listed && !allow_other_user) || session == sessions.end()) return std::nullopt;
  return Preselection{
      .user_row = static_cast<std::size_t>(user - users.begin()),
      .typed_name = listed ? std::nullopt : std::optional<std::string>(remembered.username),
      .session_row = static_cast<std::size_t>(session - sessions.begin()),
  };
}

}  // namespace orlune::login
