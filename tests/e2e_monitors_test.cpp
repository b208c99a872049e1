// The real greeter on two real outputs: a nested cage with two outputs in
// its default mode ("extend", one window over both), screenshot per output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/wayland_run.hpp"

namespace orlune {
namespace {

using testing::Compositor;
using testing::Rect;
using testing::Screenshot;
using testing::WaylandRun;
using testing::WaylandRunOptions;

#define SKIP_UNLESS_ROOT()                                                              \
  if (!testing::running_as_root()) {                                                    \
    GTEST_SKIP() << "needs root: the compositors run as another account, the fixtures " \
                    "are mounted with sandbox-run";                                     \
  }

// The accent colour fills the "Log In" button and draws the focused
// password entry's border; nothing else on the screen is drawn in it.
bool is_accent(const Screenshot& shot, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * shot.width + x) * 3;
  return static_cast<unsigned char>(shot.rgb[at]) == 0x35 &&
         static_cast<unsigned char>(shot.rgb[at + 1]) == 0x90 &&
         static_cast<unsigned char>(shot.rgb[at + 2]) == 0xbd;
}

std::optional<Rect> accent_bounds(const Screenshot& shot) {
  return testing::bounds_where({0, 0, shot.width, shot.height},
                               [&](int x, int y) { return is_accent(shot, x, y); });
}

std::string describe(const std::optional<Rect>& rect) {
  if (!rect) return "none";
  return std::to_string(rect->width) + "x" + std::to_string(rect->height) + "+" +
         std::to_string(rect->x) + "+" + std::to_string(rect->y);
}

// What the rig shows of the greeter as it stands: one window over both
// outputs, so the login panel sits in the middle of the whole and the
// entry and the "Log In" button are cut by the seam between the two screens.
TEST(TwoOutputs, OneWindowSpansBothAndTheSeamCutsTheForm) {
  SKIP_UNLESS_ROOT();
  WaylandRunOptions options;
  options.outputs = {{1024, 768}, {1280, 800}};
  WaylandRun run(options);
  EXPECT_THAT(run.outputs(), ::testing::ElementsAre("WL-1", "WL-2"));

  const Screenshot left = run.settled_screenshot("WL-1");
  const Screenshot right = run.settled_screenshot("WL-2");
  EXPECT_EQ(left.width, 1024);
  EXPECT_EQ(left.height, 768);
  EXPECT_EQ(right.width, 1280);
  EXPECT_EQ(right.height, 800);
  testing::save_png(left, std::string(ORLUNE_BINARY_DIR) + "/e2e-monitors-WL-1.png");
  testing::save_png(right, std::string(ORLUNE_BINARY_DIR) + "/e2e-monitors-WL-2.png");

  const auto left_part = accent_bounds(left);
  const auto right_part = accent_bounds(right);
  ASSERT_TRUE(left_part && right_part)
      << "WL-1: " << describe(left_part) << ", WL-2: " << describe(right_part);
  EXPECT_EQ(left_part->x + left_part->width, left.width) << describe(left_part);
  EXPECT_EQ(right_part->x, 0) << describe(right_part);
  // The button's lower edge, one line across the seam.
  EXPECT_EQ(left_part->y + left_part->height, right_part->y + right_part->height);

  // The keyboard reaches the window: the password entry has the focus.
  run.type("demo");
  run.key("Return");
  EXPECT_TRUE(run.wait_for_output("session: /bin/true --orlune-session")) << run.output();
}

// sway makes a full-screen window cover one output: that output is the
// whole window, the form is centred on it, and the other output is sway's.
TEST(TwoOutputs, UnderSwayTheWindowIsOneOutput) {
  SKIP_UNLESS_ROOT();
  WaylandRunOptions options;
  options.compositor = Compositor::Sway;
  options.outputs = {{1280, 800}, {1024, 768}};
  WaylandRun run(options);
  EXPECT_THAT(run.outputs(), ::testing::ElementsAre("HEADLESS-1", "HEADLESS-2"));

  const Screenshot first = run.settled_screenshot("HEADLESS-1");
  const Screenshot second = run.settled_screenshot("HEADLESS-2");
  testing::save_png(first, std::string(ORLUNE_BINARY_DIR) + "/e2e-monitors-sway-HEADLESS-1.png");
  const auto controls = accent_bounds(first);
  ASSERT_TRUE(controls) << "no form on HEADLESS-1";
  // The button is as wide as the panel's inside, centred on the output.
  EXPECT_NEAR(controls->x + controls->width / 2, first.width / 2, 1) << describe(controls);
  EXPECT_FALSE(accent_bounds(second)) << describe(accent_bounds(second));

  run.type("demo");
  run.key("Return");
  EXPECT_TRUE(run.wait_for_output("session: /bin/true --orlune-session")) << run.output();
}

}  // namespace
}  // namespace orlune
