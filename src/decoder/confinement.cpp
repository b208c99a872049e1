#include "decoder/confinement.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "support/error.hpp"

namespace orlune::decoder {

namespace {

struct FilterRelease {
  void operator()(scmp_filter_ctx filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterRelease>;

std::unexpected<std::string> failed(std::string_view step, int error_number) {
  return std::unexpected(std::string(step) + ": " + os_error_text(error_number));
}

std::expected<void, std::string> set_limit(int resource, rlim_t value, std::string_view name,
                                           rlim_t hard_extra = 0) {
  const rlimit limit{value, value + hard_extra};
  if (::setrlimit(resource, &limit) != 0) return failed(name, errno);
  return {};
}

// The system calls that decoding needs once the loaders are in memory:
// memory, its input and output, the clock, a lock, signals to itself (so
// that abort() still names SIGABRT) and the way out. Threads are allowed,
// other processes are not: a loader may decode on a thread of its own.
std::expected<void, std::string> load_filter() {
  Filter filter(seccomp_init(SCMP_ACT_KILL_PROCESS));
  if (!filter) return failed("seccomp_init", ENOMEM);
  scmp_filter_ctx ctx = filter.get();
  int status = 0;
  auto allow = [&](int call, auto... conditions) {
    if (status != 0) return;
    status = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, sizeof...(conditions), conditions...);
  };
  // Only the input is read and only the output is written.
  allow(SCMP_SYS(read), SCMP_A0(SCMP_CMP_EQ, STDIN_FILENO));
  allow(SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, STDOUT_FILENO));
  allow(SCMP_SYS(writev), SCMP_A0(SCMP_CMP_EQ, STDOUT_FILENO));
  allow(SCMP_SYS(lseek), SCMP_A0(SCMP_CMP_EQ, STDIN_FILENO));
  allow(SCMP_SYS(fstat), SCMP_A0(SCMP_CMP_EQ, STDIN_FILENO));
  // The reply ends by closing the output.
  allow(SCMP_SYS(close), SCMP_A0(SCMP_CMP_EQ, STDOUT_FILENO));
  // Memory, never executable: nothing is loaded from here on.
  allow(SCMP_SYS(mmap), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
  allow(SCMP_SYS(mprotect), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
  allow(SCMP_SYS(munmap));
  allow(SCMP_SYS(mremap));
  allow(SCMP_SYS(brk));
  allow(SCMP_SYS(madvise));
  // Locks, time and the way out.
  allow(SCMP_SYS(futex));
  allow(SCMP_SYS(clock_gettime));
  allow(SCMP_SYS(clock_nanosleep));
  allow(SCMP_SYS(gettimeofday));
  allow(SCMP_SYS(sched_yield));
  // Facts about the machine that loaders ask for: random numbers for
  // hash tables (librsvg) and the memory size (libtiff).
  allow(SCMP_SYS(getrandom));
  allow(SCMP_SYS(sysinfo));
  allow(SCMP_SYS(getpid));
  allow(SCMP_SYS(gettid));
  allow(SCMP_SYS(rt_sigprocmask));
  allow(SCMP_SYS(rt_sigreturn));
  allow(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid())));
  allow(SCMP_SYS(exit));
  allow(SCMP_SYS(exit_group));
  if (status != 0) return failed("seccomp_rule_add", -status);
  if (int loaded = seccomp_load(ctx); loaded != 0) return failed("seccomp_load", -loaded);
  return {};
}

}  // namespace

std::expected<void, std::string> confine_decoder(ConfinementLimits limits) {
  if (auto set = set_limit(RLIMIT_AS, limits.address_space_bytes, "address space limit"); !set) {
    return set;
  }
  // SIGXCPU at the limit names the cause; SIGKILL a second later, should
  // anything have caught it.
  if (auto set = set_limit(RLIMIT_CPU, limits.cpu_seconds, "CPU time limit", 1); !set) {
    return set;
  }
  if (auto set = set_limit(RLIMIT_FSIZE, 0, "file size limit"); !set) return set;
  if (auto set = set_limit(RLIMIT_CORE, 0, "core dump limit"); !set) return set;
  // A session of its own: no terminal, no signal meant for the greeter's
  // group. The spawner may have made one already.
  if (::setsid() < 0 && ::getsid(0) != ::getpid()) return failed("setsid", errno);
  if (::clearenv() != 0) return failed("clearenv", errno);
  if (::close_range(STDERR_FILENO, ~0U, 0) != 0) return failed("close_range", errno);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failed("no_new_privs", errno);
  return load_filter();
}

}  // namespace orlune::decoder
