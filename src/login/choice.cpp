/*
 * Translates between rows of the login form and the names behind them, and prepares text for
 * searching the user list. Rows below the number of users are listed users, and the row equal to
 * that number stands for a typed name. The functions keep no state, so a row means something only
 * together with the list it was made for.
 */
#include "login/choice.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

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
  // LoginConversation passes the result of offers_typed_name here, not the bare setting. With two
  // users, rows 0 and 1 are listed, row 2 takes the typed name and row 3 is refused.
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
  // For an unlisted name the search ends at users.end(), so user_row becomes users.size(), the row
  // for typed names.
  return Preselection{
      .user_row = static_cast<std::size_t>(user - users.begin()),
      .typed_name = listed ? std::nullopt : std::optional<std::string>(remembered.username),
      .session_row = static_cast<std::size_t>(session - sessions.begin()),
  };
}

std::vector<std::string> recent_directory_names(const RememberedLogins& remembered,
                                                const std::vector<std::string>& local_names,
                                                std::size_t limit) {
  std::vector<std::string> names;
  for (const RememberedLogin& login : remembered.recent) {
    if (names.size() == limit) break;
    // The binary search relies on local_names being sorted. Names passed over do not use up the
    // limit: with a limit of 2 and a local "a" before "b" and "c", the result is "b" and "c".
    if (std::ranges::binary_search(local_names, login.username)) continue;
    names.push_back(login.username);
  }
  return names;
}

std::string search_query(std::string_view typed) {
  // Invalid UTF-8 folds to nothing rather than to a lossy guess.
  if (!g_utf8_validate(typed.data(), static_cast<gssize>(typed.size()), nullptr)) return {};
  // Composing lets an "e" with a separate accent match a single "é". The length is passed because
  // a string_view need not end in a null byte; the result does, hence the -1 below.
  std::unique_ptr<gchar, decltype(&g_free)> normalised(
      g_utf8_normalize(typed.data(), static_cast<gssize>(typed.size()), G_NORMALIZE_ALL_COMPOSE),
      g_free);
  if (!normalised) return {};
  std::unique_ptr<gchar, decltype(&g_free)> folded(g_utf8_casefold(normalised.get(), -1), g_free);
  return folded ? std::string(folded.get()) : std::string();
}

// "Ann Lee" with "alee" gives "ann lee" and "alee" on two lines, so "eea" finds nothing, though it
// would if they were joined directly.
std::string search_text(std::string_view display_name, std::string_view username) {
  // A line feed cannot be typed into the search field.
  return search_query(display_name) + "\n" + search_query(username);
}

// Compares bytes, so both sides must be folded beforehand: a raw "Ann" is not found in "ann lee".
// Typed text that search_query folds to nothing matches every row.
bool matches_search(std::string_view text, std::string_view query) {
  return text.find(query) != std::string_view::npos;
}

}  // namespace orlune::login
