// The account lookup: asks the system's account database (NSS, as
// /etc/nsswitch.conf sets it up: files, and a directory through sssd,
// winbind, nslcd) about each login name it is given, and writes one line a
// name as each answer comes (see directory/protocol.hpp). A directory that
// hangs holds up this process alone: the greeter gives up on it at its
// deadline and never waits for it to end.
//
//   orlune-account-lookup -- NAME...
//
// Exit status 0 once every name has its line; 2 for bad arguments; 4 when
// the answers cannot be written.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "directory/protocol.hpp"
#include "support/error.hpp"
#include "support/file.hpp"

namespace {

constexpr int kBadArguments = 2;
constexpr int kAnswerLost = 4;
// getpwnam_r's buffer grows on ERANGE up to this (a GECOS field and a home
// are short; a directory's entry with many fields is still far below it).
constexpr std::size_t kLargestEntry = 1 << 20;

orlune::directory::Reply look_up(const std::string& username) {
  using namespace orlune::directory;
  std::vector<char> buffer(16 * 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwnam_r(username.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kLargestEntry) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // Only "no error and no entry" says the name is unknown. glibc passes
    // on the errno of a module that is unavailable (ENOENT when a
    // directory's file or a daemon's socket is missing), which says
    // nothing about the name.
    if (error != 0) return reply::Failed{orlune::os_error_text(error)};
    if (found == nullptr) return reply::Unknown{};
    return reply::Found{orlune::AccountEntry{.username = found->pw_name,
                                             .uid = found->pw_uid,
                                             .gecos = found->pw_gecos,
                                             .home = found->pw_dir,
                                             .shell = found->pw_shell}};
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "--") return kBadArguments;
  for (int i = 2; i < argc; ++i) {
    const std::string username = argv[i];
    if (username.empty()) return kBadArguments;
    const std::string line = orlune::directory::encode_reply({username, look_up(username)});
    if (!orlune::write_all(STDOUT_FILENO, line)) return kAnswerLost;
  }
  return 0;
}
