// The account database reader on arbitrary text. Picture lookups go to a
// directory that does not exist, so only the line handling is exercised
// (and the home-directory probes, which only read metadata).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/text.hpp"
#include "users.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The reader is only ever given text that passed the UTF-8 check.
  if (!orlune::text::is_valid_utf8(text)) return 0;
  const orlune::UserDiscoveryPaths paths{.passwd = "", .accounts_service = "/nonexistent-orlune"};
  (void)orlune::local_users_from_passwd(text, paths);
  return 0;
}
