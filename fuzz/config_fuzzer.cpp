// The configuration parser on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)orlune::parse_config(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
