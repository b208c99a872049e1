// Secure memory: whole pages of their own, left out of core dumps, locked
// where allowed, and wiped before they go back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/secret.hpp"
#include "support/secure_memory.hpp"

namespace orlune {
namespace {

// The VmFlags line of the mapping that holds `address`.
std::string flags_of_mapping(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long start = 0, end = 0;
    char dash = 0;
    std::istringstream header(line);
    if (header >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line;
    }
  }
  return "";
}

TEST(SecureMemory, IsLeftOutOfCoreDumpsAndLockedWhereAllowed) {
  void* memory = allocate_secure(100);
  ASSERT_NE(memory, nullptr);
  std::memset(memory, 'x', 100);
  const std::string flags = flags_of_mapping(memory);
  EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;
  // AddressSanitizer turns mlock into a no-op of its own, so only a plain
  // build can see the lock.
#ifndef __SANITIZE_ADDRESS__
  if (::geteuid() == 0) {
    EXPECT_NE(flags.find(" lo"), std::string::npos) << flags;
  }
#endif
  free_secure(memory, 100);
  EXPECT_EQ(flags_of_mapping(memory), "") << "the pages outlived their secret";
}

TEST(SecureMemory, SecretsAndTheirGrowthLiveThere) {
  Secret secret("a password");
  EXPECT_NE(flags_of_mapping(secret.view().data()).find(" dd"), std::string::npos);
  secret.append(std::string(10000, 'y'));
  EXPECT_EQ(secret.size(), 10010u);
  EXPECT_EQ(secret.view().substr(0, 10), "a password");
  EXPECT_NE(flags_of_mapping(secret.view().data()).find(" dd"), std::string::npos);
}

}  // namespace
}  // namespace orlune
