/*
 * Checks, from tables of monitor arrangements, where the login form and the wallpapers go and
 * where a window over several monitors starts. Each table row holds the inputs and the expected
 * result, and one parameterized body runs per row. The two tables meet at the window's origin:
 * spanning_window_origin yields the top-left corner of the monitors' bounding box, or nothing when
 * the window's size does not match it, and lay_out_window takes such a corner to turn monitor
 * rectangles into window coordinates.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "ui/layout.hpp"

namespace orlune::ui {

// gtest finds this by argument-dependent lookup when an expectation fails, so it has to stand in
// the namespace of Rect and not in the unnamed one below. {1280, 0, 1920, 1080} prints as
// 1920x1080+1280+0.
void PrintTo(const Rect& rect, std::ostream* out) {
  *out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
}

// Adds the scale after the area, so {{0, 0, 1280, 800}, 2} reads 1280x800+0+0@2.
void PrintTo(const WallpaperArea& wallpaper, std::ostream* out) {
  PrintTo(wallpaper.area, out);
  *out << "@" << wallpaper.scale;
}

namespace {

// The rows fill this with designated initializers, which C++ accepts only in declaration order, so
// moving a field here means moving it in the rows too.
struct LayoutCase {
  const char* name;
  // The position in this list identifies a monitor: login_monitor is an index into it, and
  // wallpapers follows its order.
  std::vector<MonitorGeometry> monitors;
  // The window's top-left corner in monitor coordinates; the layout subtracts it from the
  // monitors' positions.
  Point window_origin;
  // The connector name the form should go to. Empty asks for none: the largest monitor is taken
  // and nothing counts as missing.
  std::string configured;
  std::size_t login_monitor;
  // In window coordinates, as the wallpaper areas are: with the origin at (-1920, -200), a monitor
  // at (0, 0) lands at (1920, 200).
  Rect login;
  std::vector<WallpaperArea> wallpapers;
  // True when a name was asked for and no monitor bears it. The default lets the remaining rows
  // leave it out.
  bool configured_monitor_missing = false;
};

class LayOutWindow : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayOutWindow, PutsTheFormOnOneMonitorAndTheWallpaperOnEach) {
  const LayoutCase& c = GetParam();
  auto layout = lay_out_window(c.monitors, c.window_origin, c.configured);
  // Ends the test when there is no layout, because the lines below dereference it.
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->login_monitor, c.login_monitor);
  EXPECT_EQ(layout->login, c.login);
  // Vector equality checks count and order as well: one wallpaper for each monitor, with that
  // monitor's own scale.
  EXPECT_EQ(layout->wallpapers, c.wallpapers);
  EXPECT_EQ(layout->configured_monitor_missing, c.configured_monitor_missing);
}

// A laptop panel at scale 2 (2560x1600 device pixels) and a 1080p monitor
// at scale 1 to its right.
const std::vector<MonitorGeometry> kLaptopAndMonitor = {
    {{0, 0, 1280, 800}, 2, "eDP-1"},
    {{1280, 0, 1920, 1080}, 1, "DP-2"},
};

// Size is compared as logical area, not device pixels. In the laptop pair 1280x800 is 1,024,000
// and 1920x1080 is 2,073,600, so index 1 wins, although the laptop has 4,096,000 device pixels.
// The tie rows list the expected monitor second, so simply keeping the first of two equals would
// fail them. The row names become test names and must stay unique, made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayOutWindow,
    ::testing::Values(
        LayoutCase{.name = "one_monitor",
                   .monitors = {{{0, 0, 1920, 1080}, 1, "HDMI-A-1"}},
                   .window_origin = {0, 0},
                   .configured = "",
                   .login_monitor = 0,
                   .login = {0, 0, 1920, 1080},
                   .wallpapers = {{{0, 0, 1920, 1080}, 1}}},
        LayoutCase{.name = "side_by_side_different_sizes_and_scales",
                   .monitors = kLaptopAndMonitor,
                   .window_origin = {0, 0},
                   .configured = "",
                   .login_monitor = 1,
                   .login = {1280, 0, 1920, 1080},
                   .wallpapers = {{{0, 0, 1280, 800}, 2}, {{1280, 0, 1920, 1080}, 1}}},
        LayoutCase{
            .name = "stacked",
            .monitors = {{{0, 0, 1920, 1080}, 1, "HDMI-A-1"}, {{0, 1080, 2560, 1440}, 1, "DP-1"}},
            .window_origin = {0, 0},
            .configured = "",
            .login_monitor = 1,
            .login = {0, 1080, 2560, 1440},
            .wallpapers = {{{0, 0, 1920, 1080}, 1}, {{0, 1080, 2560, 1440}, 1}}},
        // A monitor left of the primary one sits at negative coordinates;
        // the window starts there.
        LayoutCase{
            .name = "negative_origin",
            .monitors = {{{0, 0, 1280, 800}, 2, "eDP-1"}, {{-1920, -200, 1920, 1080}, 1, "DP-1"}},
            .window_origin = {-1920, -200},
            .configured = "",
            .login_monitor = 1,
            .login = {0, 0, 1920, 1080},
            .wallpapers = {{{1920, 200, 1280, 800}, 2}, {{0, 0, 1920, 1080}, 1}}},
        // 1200x1920 device pixels at scale 2 beside a 1366x768 laptop: the
        // portrait monitor is 600x960 logical pixels, the smaller area.
        LayoutCase{.name = "portrait_monitor_at_scale_2",
                   .monitors = {{{0, 0, 600, 960}, 2, "DP-3"}, {{600, 0, 1366, 768}, 1, "eDP-1"}},
                   .window_origin = {0, 0},
                   .configured = "",
                   .login_monitor = 1,
                   .login = {600, 0, 1366, 768},
                   .wallpapers = {{{0, 0, 600, 960}, 2}, {{600, 0, 1366, 768}, 1}}},
        LayoutCase{
            .name = "portrait_monitor_largest",
            .monitors = {{{0, 0, 1366, 768}, 1, "eDP-1"}, {{1366, 0, 1080, 1920}, 1, "DP-3"}},
            .window_origin = {0, 0},
            .configured = "",
            .login_monitor = 1,
            .login = {1366, 0, 1080, 1920},
            .wallpapers = {{{0, 0, 1366, 768}, 1}, {{1366, 0, 1080, 1920}, 1}}},
        LayoutCase{.name = "named_monitor_present",
                   .monitors = kLaptopAndMonitor,
                   .window_origin = {0, 0},
                   .configured = "eDP-1",
                   .login_monitor = 0,
                   .login = {0, 0, 1280, 800},
                   .wallpapers = {{{0, 0, 1280, 800}, 2}, {{1280, 0, 1920, 1080}, 1}}},
        LayoutCase{.name = "named_monitor_missing_falls_back_to_the_largest",
                   .monitors = kLaptopAndMonitor,
                   .window_origin = {0, 0},
                   .configured = "HDMI-A-1",
                   .login_monitor = 1,
                   .login = {1280, 0, 1920, 1080},
                   .wallpapers = {{{0, 0, 1280, 800}, 2}, {{1280, 0, 1920, 1080}, 1}},
                   .configured_monitor_missing = true},
        // Connector names are compared exactly, as GDK reports them.
        LayoutCase{.name = "named_monitor_in_other_letter_case_is_missing",
                   .monitors = kLaptopAndMonitor,
                   .window_origin = {0, 0},
                   .configured = "edp-1",
                   .login_monitor = 1,
                   .login = {1280, 0, 1920, 1080},
                   .wallpapers = {{{0, 0, 1280, 800}, 2}, {{1280, 0, 1920, 1080}, 1}},
                   .configured_monitor_missing = true},
        LayoutCase{
            .name = "tie_takes_the_leftmost",
            .monitors = {{{1920, 0, 1920, 1080}, 1, "DP-1"}, {{0, 0, 1920, 1080}, 1, "DP-2"}},
            .window_origin = {0, 0},
            .configured = "",
            .login_monitor = 1,
            .login = {0, 0, 1920, 1080},
            .wallpapers = {{{1920, 0, 1920, 1080}, 1}, {{0, 0, 1920, 1080}, 1}}},
        // A portrait 1080x1920 and a landscape 1920x1080 have the same area.
        LayoutCase{
            .name = "tie_between_portrait_and_landscape_takes_the_leftmost",
            .monitors = {{{1080, 420, 1920, 1080}, 1, "DP-1"}, {{0, 0, 1080, 1920}, 1, "DP-2"}},
            .window_origin = {0, 0},
            .configured = "",
            .login_monitor = 1,
            .login = {0, 0, 1080, 1920},
            .wallpapers = {{{1080, 420, 1920, 1080}, 1}, {{0, 0, 1080, 1920}, 1}}},
        LayoutCase{
            .name = "tie_in_one_column_takes_the_topmost",
            .monitors = {{{0, 1080, 1920, 1080}, 1, "DP-1"}, {{0, 0, 1920, 1080}, 1, "DP-2"}},
            .window_origin = {0, 0},
            .configured = "",
            .login_monitor = 1,
            .login = {0, 0, 1920, 1080},
            .wallpapers = {{{0, 1080, 1920, 1080}, 1}, {{0, 0, 1920, 1080}, 1}}},
        // An unnamed monitor is never the one asked for by name.
        LayoutCase{.name = "monitors_without_names",
                   .monitors = {{{0, 0, 1024, 600}, 1, ""}, {{1024, 0, 1280, 720}, 1, ""}},
                   .window_origin = {0, 0},
                   .configured = "DP-1",
                   .login_monitor = 1,
                   .login = {1024, 0, 1280, 720},
                   .wallpapers = {{{0, 0, 1024, 600}, 1}, {{1024, 0, 1280, 720}, 1}},
                   .configured_monitor_missing = true}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty list has no monitor to fall back to, so the result is empty whether or not a name is
// configured, rather than a layout with the missing flag set.
TEST(LayOutWindowWithoutMonitors, GivesNoLayout) {
  EXPECT_FALSE(lay_out_window({}, {0, 0}, "").has_value());
  EXPECT_FALSE(lay_out_window({}, {0, 0}, "DP-1").has_value());
}

struct OriginCase {
  const char* name;
  std::vector<MonitorGeometry> monitors;
  Size window;
  // Empty when the window does not span the monitors, which differs from a spanning window whose
  // corner is (0, 0).
  std::optional<Point> origin;
};

class SpanningWindowOrigin : public ::testing::TestWithParam<OriginCase> {};

// The box is the union of the monitor rectangles. For negative_corner it runs from -1920 to 1280
// across and from -200 to 880 down, which is 3200x1080 and matches the window.
TEST_P(SpanningWindowOrigin, IsTheBoundingBoxCornerOnlyWhenTheWindowCoversIt) {
  const OriginCase& c = GetParam();
  EXPECT_EQ(spanning_window_origin(c.monitors, c.window), c.origin);
}

// Both dimensions count: in window_smaller_than_the_screen the width fits and only the height, 720
// against 800, rules the window out.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpanningWindowOrigin,
    ::testing::Values(
        OriginCase{"one_window_over_both", kLaptopAndMonitor, {3200, 1080}, Point{0, 0}},
        OriginCase{"negative_corner",
                   {{{0, 0, 1280, 800}, 2, "eDP-1"}, {{-1920, -200, 1920, 1080}, 1, "DP-1"}},
                   {3200, 1080},
                   Point{-1920, -200}},
        // sway gives a full-screen window one output: it is a screen of its own.
        OriginCase{"window_on_one_monitor", kLaptopAndMonitor, {1920, 1080}, std::nullopt},
        OriginCase{"one_monitor", {{{0, 0, 1920, 1080}, 1, "HDMI-A-1"}}, {1920, 1080}, Point{0, 0}},
        // A window the compositor did not make full screen.
        OriginCase{"window_smaller_than_the_screen",
                   {{{0, 0, 1280, 800}, 1, ""}},
                   {1280, 720},
                   std::nullopt},
        // The monitor list changed before the window followed.
        OriginCase{"window_of_the_layout_before", kLaptopAndMonitor, {1280, 800}, std::nullopt},
        OriginCase{"no_monitors", {}, {1280, 720}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Names are joined by commas without spaces, in list order. A monitor without a name still takes
// its place as "?", so an empty string can only mean an empty list here.
TEST(ConnectorList, NamesEveryMonitorInOrder) {
  EXPECT_EQ(connector_list(kLaptopAndMonitor), "eDP-1,DP-2");
  EXPECT_EQ(connector_list(std::vector<MonitorGeometry>{{{0, 0, 1, 1}, 1, ""}}), "?");
  EXPECT_EQ(connector_list({}), "");
}

}  // namespace
}  // namespace orlune::ui
