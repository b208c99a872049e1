// power_command_stand_in: stands in for a power command such as
// `sudo /sbin/poweroff` and records how it was started.
//
//   power_command_stand_in RECORD_FILE [ARGUMENT...]
//
// Writes to RECORD_FILE one line per argument after RECORD_FILE
// ("arg=two words"), then "fds 0 1 2" (its open descriptors) and "done",
// and exits with status 0.
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string text;
  for (int at = 2; at < argc; ++at) text += std::string("arg=") + argv[at] + "\n";
  std::string descriptors = "fds";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::string name = entry.path().filename().string();
    // The directory's own descriptor, open while it is read.
    if (std::filesystem::exists("/proc/self/fd/" + name) &&
        std::filesystem::read_symlink(entry.path()).string().starts_with("/proc/")) {
      continue;
    }
    descriptors += " " + name;
  }
  std::ofstream record(argv[1]);
  record << text << descriptors << "\ndone\n";
  return record ? 0 : 1;
}
