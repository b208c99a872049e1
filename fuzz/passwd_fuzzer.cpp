// The account database reader on arbitrary bytes, as it reads the file.
// Picture lookups go to a directory that does not exist, so only the line
// handling is exercised (and the home-directory probes, which only read
// metadata).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "users.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const orlune::UserDiscoveryPaths paths{.passwd = "", .accounts_service = "/nonexistent-orlune"};
  (void)orlune::local_accounts_from_passwd(bytes, paths);
  return 0;
}
