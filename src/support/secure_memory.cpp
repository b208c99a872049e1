#include "support/secure_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace orlune {

namespace {

std::size_t page_rounded(std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

}  // namespace

void* allocate_secure(std::size_t size) {
  const std::size_t length = page_rounded(size == 0 ? 1 : size);
  void* pages = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  // A core dump must not hold a password, whoever takes it. This cannot
  // fail on a private anonymous mapping.
  ::madvise(pages, length, MADV_DONTDUMP);
  // Locking fails beyond RLIMIT_MEMLOCK for an unprivileged process; the
  // secret then lives in ordinary pages that the kernel may swap out,
  // which is still better than no secret at all.
  ::mlock(pages, length);
  return pages;
}

void free_secure(void* data, std::size_t size) noexcept {
  if (data == nullptr) return;
  const std::size_t length = page_rounded(size == 0 ? 1 : size);
  wipe_memory(data, length);
  ::munlock(data, length);
  ::munmap(data, length);
}

void wipe_memory(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

}  // namespace orlune
