#pragma once

#include <string>

// `orlune-greeter --check-config [FILE]`: a configuration file read as the
// greeter reads it, before greetd is restarted with it. Nothing is started.
namespace orlune {

struct ConfigCheck {
  // For standard output, when the file is sound: "PATH: no errors".
  std::string output;
  // For standard error: each fault in the words of the startup error report
  // ("Error: failed to load greeter configuration", "Caused by:", the
  // position and the reason), then a line for each unknown key.
  std::string errors;
  // 0 when the file is sound (unknown keys are only warned about), 1 when
  // it has a fault or cannot be read, a missing file included.
  int exit_status = 0;
};

ConfigCheck check_config_file(const std::string& path);

}  // namespace orlune
