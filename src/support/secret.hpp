#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "support/secure_memory.hpp"

namespace orlune {

// Keeps every block in secure memory: locked, left out of core dumps and
// wiped when freed, so a secret leaves nothing behind when its buffer grows
// or is released.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) { return static_cast<T*>(allocate_secure(count * sizeof(T))); }
  void deallocate(T* pointer, std::size_t count) noexcept {
    free_secure(pointer, count * sizeof(T));
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// A password or prompt answer. Move-only, so that no copy is made without
// anyone seeing it.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text) : bytes_(text.begin(), text.end()) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&&) noexcept = default;
  Secret& operator=(Secret&&) noexcept = default;
  ~Secret() = default;

  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }

  void append(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }

 private:
  std::vector<char, WipingAllocator<char>> bytes_;
};

}  // namespace orlune
