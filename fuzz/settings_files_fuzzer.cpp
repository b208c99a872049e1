// The launcher's readers of the system's keyboard and locale files on
// arbitrary text: shell assignments and localed's xorg.conf snippet.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher/keyboard.hpp"
#include "launcher/locale.hpp"
#include "support/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The readers are only ever given text that passed the UTF-8 check.
  if (!orlune::text::is_valid_utf8(text)) return 0;
  (void)orlune::launcher::parse_debian_keyboard(text);
  (void)orlune::launcher::parse_xorg_keyboard(text);
  (void)orlune::launcher::parse_locale_settings(text);
  return 0;
}
