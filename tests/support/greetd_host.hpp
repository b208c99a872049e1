#pragma once

#include <string>

namespace orlune::testing {

// Why Debian's greetd cannot run on this machine (not root, not installed,
// no free virtual terminal), or empty when it can.
std::string real_greetd_missing_prerequisite();

}  // namespace orlune::testing
