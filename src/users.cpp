#include "users.hpp"

// Placeholder until local user discovery lands.
namespace orlune {

bool is_readable_file(const std::string&) { return false; }

Result<std::vector<LocalUser>> discover_local_users(const UserDiscoveryPaths&) {
  return std::vector<LocalUser>{};
}

Result<std::vector<LocalUser>> discover_local_users() {
  return discover_local_users(UserDiscoveryPaths{});
}

}  // namespace orlune
