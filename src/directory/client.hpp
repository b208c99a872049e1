#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "directory/protocol.hpp"

// The greeter's side of the account lookup: which program it is, and one
// run of it over a list of login names with a deadline. Blocks for up to
// the deadline, so it runs away from the main thread. The lookup itself
// (NSS, and through it a directory server) happens in the program: a
// directory that hangs holds up that process, never a thread of the
// greeter's, which a file system that never answers could keep from ever
// ending, and with it the greeter's exit.
namespace orlune::directory {

// The lookup program this greeter runs, chosen as the picture decoder is:
// the one in the build tree when the running program lies inside it, else
// the installed one.
std::string account_lookup_program();

inline constexpr std::chrono::milliseconds kLookupDeadline{2000};

// One reply for each of `usernames`, in their order: what the program
// answered, or reply::Failed for a name it did not answer before the
// deadline ("timed out") or at all ("lookup exited with status 4", "lookup
// killed by SIGSEGV", "lookup could not be started: ..."). The deadline
// counts the program's own time: what it spends waiting for a processor on
// a busy machine is added, up to 30 s in all. A program still running then
// is killed and left behind, never waited for.
std::vector<NamedReply> look_up_accounts(const std::string& program,
                                         const std::vector<std::string>& usernames,
                                         std::chrono::milliseconds deadline = kLookupDeadline);

}  // namespace orlune::directory
