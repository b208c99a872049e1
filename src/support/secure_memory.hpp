#pragma once

#include <cstddef>

// Memory for secrets: whole pages of their own, locked against swapping
// where the limits allow it, left out of core dumps, and wiped when freed.
namespace orlune {

// At least `size` bytes in fresh pages. Throws std::bad_alloc when the
// system has none to give.
void* allocate_secure(std::size_t size);

// Wipes and returns memory from allocate_secure; `size` is the size asked for.
void free_secure(void* data, std::size_t size) noexcept;

// Zeroes memory in a way the compiler cannot leave out.
void wipe_memory(void* data, std::size_t size) noexcept;

}  // namespace orlune
