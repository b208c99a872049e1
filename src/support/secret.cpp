/*
 * Overwrites memory with zeros; null or zero size does nothing.
 */
#include "support/secret.hpp"

#include <cstring>

namespace orlune {

void wipe_memory(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

}  // namespace orlune
