#pragma once

#include <functional>
#include <string>
#include <vector>

#include "users.hpp"

// The window's one interface to the account lookup: the directory's
// accounts that logged in here are looked up in orlune-account-lookup, a
// process of its own, with a deadline, and answered on the main thread.
namespace orlune::ui {

// Given login names, calls `done` later on the main thread (the
// thread-default main context of the caller) with one answer for each.
using AccountLookup = std::function<void(std::vector<std::string> usernames,
                                         std::function<void(std::vector<DirectoryAnswer>)> done)>;

// Looks each name up through NSS in the account lookup program, waiting on a
// worker thread for up to 2 s of the program's own time; a name it has not
// answered by then is a failed lookup. A listed account's name and picture
// are those local discovery would give it (`paths`, `listed`). Logs what
// came of the lookup.
AccountLookup helper_account_lookup(UserDiscoveryPaths paths, ListedAccounts listed);

}  // namespace orlune::ui
