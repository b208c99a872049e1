// scripts/demo as someone would first try it: from a terminal inside an X11
// desktop, here a private Xvfb with nothing but DISPLAY pointing at it. The
// demo must open the nested cage in a window there, and a login typed into
// that window must go all the way to the session start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "support/greeter_run.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The "Log In" button's accent #3590bd.
bool is_accent(const testing::Screenshot& shot, int x, int y) {
  const auto at = (static_cast<std::size_t>(y) * shot.width + x) * 3;
  const auto near = [&](std::size_t channel, int value) {
    return std::abs(static_cast<unsigned char>(shot.rgb[at + channel]) - value) <= 2;
  };
  return near(0, 0x35) && near(1, 0x90) && near(2, 0xbd);
}

TEST(Demo, OpensCageInAnX11DesktopAndATypedLoginStartsTheSession) {
  if (!testing::running_as_root()) GTEST_SKIP() << "the demo's sandbox needs root or sudo";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the demo script is tested once, with the plain build";
#endif
  const testing::XServer desktop;
  const std::filesystem::path build =
      std::filesystem::relative(ORLUNE_BINARY_DIR, ORLUNE_SOURCE_DIR);
  testing::ProcessOptions options;
  options.environment = {"DISPLAY=" + desktop.display(), "WAYLAND_DISPLAY", "XAUTHORITY",
                         "ORLUNE_DEMO_HEADLESS", "ORLUNE_BUILD_DIR=" + build.string()};
  options.timeout = 4min;
  auto demo = std::async(std::launch::async, [&] {
    return testing::run_process({std::string(ORLUNE_SOURCE_DIR "/scripts/demo")}, options);
  });

  // cage's window is smaller than the screen: the greeter, found by its
  // "Log In" button, is drawn inside it, and the root window beside it
  // stays black.
  const auto deadline = std::chrono::steady_clock::now() + 3min;
  std::optional<testing::Rect> button;
  testing::Screenshot shot;
  while (!button && std::chrono::steady_clock::now() < deadline &&
         demo.wait_for(200ms) == std::future_status::timeout) {
    shot = desktop.screenshot();
    button = testing::bounds_where({0, 0, shot.width, shot.height},
                                   [&](int x, int y) { return is_accent(shot, x, y); });
  }
  if (!button) {
    const auto result = demo.get();
    FAIL() << "no greeter on the screen\n" << result.standard_output << result.standard_error;
  }
  const auto window = testing::bounds_where({0, 0, shot.width, shot.height}, [&](int x, int y) {
    const auto at = (static_cast<std::size_t>(y) * shot.width + x) * 3;
    return shot.rgb[at] != 0 || shot.rgb[at + 1] != 0 || shot.rgb[at + 2] != 0;
  });
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->x, 0);
  EXPECT_EQ(window->y, 0);
  EXPECT_LT(window->width, shot.width);
  EXPECT_LT(window->height, shot.height);

  // The keyboard goes to the window under the pointer, and the password
  // entry inside has the focus.
  desktop.xdotool({"mousemove", "10", "10"});
  desktop.xdotool({"type", "--delay", "50", "demo"});
  desktop.xdotool({"key", "Return"});

  const testing::ProcessResult result = demo.get();
  EXPECT_EQ(result.exit_status, 0) << result.standard_output << result.standard_error;
  EXPECT_THAT(result.standard_output,
              HasSubstr("request: {\"type\":\"create_session\",\"username\":\"alice\"}\n"));
  EXPECT_THAT(result.standard_output, HasSubstr("session: /usr/bin/env sway --unsupported-gpu\n"));
  // The greeter inside says nothing on standard error (cage's own lines
  // are cage's).
  EXPECT_THAT(result.standard_error, ::testing::Not(HasSubstr("orlune-greeter")));
}

}  // namespace
}  // namespace orlune
