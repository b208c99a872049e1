// The compositor command the launcher becomes.
#include "launcher/command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orlune::launcher {
namespace {

using Words = std::vector<std::string>;

TEST(CompositorCommand, CageWithTheGreeterUnlessACommandFollowsTheSeparator) {
  const std::string greeter = "/usr/bin/orlune-greeter";
  // The greeter comes after cage's own "--", so cage takes it as the program to run.
  EXPECT_EQ(compositor_command({}, greeter), (Words{"cage", "-s", "-d", "--", greeter}));
  EXPECT_EQ(compositor_command({"--", "sway", "--config", "/etc/orlune/sway"}, greeter),
            (Words{"sway", "--config", "/etc/orlune/sway"}));
  // Only the first "--" is taken away. The second belongs to the given command, and no greeter is
  // appended to it.
  EXPECT_EQ(compositor_command({"--", "cage", "--", "orlune-greeter"}, greeter),
            (Words{"cage", "--", "orlune-greeter"}));
  // The separator has to come first and have a command after it, so {"-s", "--"} is refused like a
  // bare word.
  for (const Words& arguments : {Words{"--"}, Words{"sway"}, Words{"--help"}, Words{"-s", "--"}}) {
    const auto command = compositor_command(arguments, greeter);
    ASSERT_FALSE(command.has_value()) << arguments.front();
    EXPECT_EQ(command.error().message(),
              "usage: orlune-greeter-session [-- COMMAND [ARGUMENT...]]");
  }
}

// The launcher's own file name plays no part; what follows the last slash is replaced. A path
// without a slash leaves the bare name, to be looked up on PATH.
TEST(GreeterBeside, TheLaunchersDirectoryElsePath) {
  EXPECT_EQ(greeter_beside("/usr/bin/orlune-greeter-session"), "/usr/bin/orlune-greeter");
  EXPECT_EQ(greeter_beside("/opt/orlune/bin/launcher"), "/opt/orlune/bin/orlune-greeter");
  EXPECT_EQ(greeter_beside("/orlune-greeter-session"), "/orlune-greeter");
  EXPECT_EQ(greeter_beside(""), "orlune-greeter");
}

}  // namespace
}  // namespace orlune::launcher
