/*
 * Checks for root, the greetd binary and a free virtual terminal in turn, and returns the first
 * obstacle as text.
 */
#include "support/greetd_host.hpp"

#include <fcntl.h>
#include <linux/vt.h>
#include <sys/ioctl.h>

#include <filesystem>

#include "support/fd.hpp"
#include "support/process.hpp"

namespace orlune::testing {

std::string real_greetd_missing_prerequisite() {
  if (!running_as_root()) return "needs root to run greetd and own a VT";
  if (!std::filesystem::exists("/usr/sbin/greetd")) return "greetd is not installed";
  UniqueFd console(::open("/dev/tty0", O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!console) return "no VT can be had: /dev/tty0 cannot be opened";
  int free_vt = -1;
  // The call can succeed and still report -1 when every terminal is taken, so the number is
  // checked too.
  if (::ioctl(console.get(), VT_OPENQRY, &free_vt) != 0 || free_vt <= 0) {
    return "no VT can be had: no free virtual terminal";
  }
  return {};
}

}  // namespace orlune::testing
