// The shell-style word splitter on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/shell.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)orlune::split_shell_words(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
