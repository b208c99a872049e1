#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/process.hpp"

// python-dbusmock's logind on a private dbus-daemon that stands in for the
// system bus: point DBUS_SYSTEM_BUS_ADDRESS at address().
namespace orlune::testing {

// Calls gdbus on the bus at `address` as the system bus; returns its
// output, or "" on failure.
std::string gdbus_system(const std::string& address, std::vector<std::string> arguments);

struct MockLogindOptions {
  // The logind template's parameters as JSON, e.g. {"CanSuspend": "na"}.
  std::string parameters = "{}";
  // False: the bus alone, as on a machine without logind.
  bool logind = true;
};

class MockLogind {
 public:
  explicit MockLogind(MockLogindOptions options = {});
  MockLogind(const MockLogind&) = delete;
  MockLogind& operator=(const MockLogind&) = delete;
  ~MockLogind();

  // Waits until logind's name is on the bus (without logind: until the bus
  // answers).
  bool ready();

  // logind emits PrepareForSleep(going_to_sleep); returns whether it did.
  bool emit_prepare_for_sleep(bool going_to_sleep) const;

  const std::string& address() const { return address_; }

  // The power calls seen so far, as "Method args" ("Reboot True").
  std::vector<std::string> calls() const;

  // The connections on the bus.
  int unique_names() const;

 private:
  TempDir directory_;
  std::string address_;
  std::string log_path_;
  pid_t daemon_pid_ = -1;
  pid_t mock_pid_ = -1;
  bool logind_ = true;
};

}  // namespace orlune::testing
