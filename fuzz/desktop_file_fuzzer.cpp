// The session file reader (and so the Exec splitting) on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "session.hpp"
#include "support/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!orlune::text::is_valid_utf8(text)) return 0;
  static const std::vector<std::string> program_directories = {"/usr/bin", "/bin"};
  (void)orlune::session_from_desktop_entry(text, "fuzz.desktop", "sway", program_directories);
  return 0;
}
