/*
 * Checks with plain numbers how a window's content is placed: which monitor gets the login form,
 * where the wallpapers go, where a window over several monitors begins, and how the clock and the
 * form give way when height runs short. Each table row becomes one test: GetParam hands it to the
 * test body, which makes a single call and compares the result with the row's expected values.
 * Monitors go in with desktop coordinates, while layouts come out relative to the window's origin.
 * The fixtures hold no state, so rows do not depend on each other or on their order.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "screen/layout.hpp"

namespace orlune::screen {

// GoogleTest finds this by argument-dependent lookup and prints its text in failure messages, so
// it stays beside the type, outside the unnamed namespace below. Size comes first, then offset:
// 1920x1080+1280+0. A negative x of -1920 reads as +-1920.
void PrintTo(const Rect& rect, std::ostream* out) {
  *out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
}

// The scale is part of the text so that two wallpapers differing in nothing else can be told apart
// in a failure, as in 1280x800+0+0@2.
void PrintTo(const WallpaperArea& wallpaper, std::ostream* out) {
  PrintTo(wallpaper.area, out);
  *out << "@" << wallpaper.scale;
}

namespace {

// The rows fill this with designated initialisers, which C++ accepts only in declaration order, so
// moving a field here means moving it in the rows too.
struct LayoutCase {
  const char* name;
  std::vector<MonitorGeometry> monitors;
  // The window's top left corner in desktop coordinates. It is subtracted from the monitors'
  // positions: with the origin at (-1920, -200), a monitor at (0, 0) is expected at (1920, 200) in
  // the window.
  Point window_origin;
  // Empty means that no monitor is asked for by name: the largest is taken and nothing counts as
  // missing.
  std::string configured;
  // An index into monitors as listed, not a position counted from the left: in the leftmost tie
  // the winner is listed second, so 1 is expected.
  std::size_t login_monitor;
  Rect login;
  std::vector<WallpaperArea> wallpapers;
  // The default lets rows leave the field out. It is true where a name was given but no listed
  // monitor has it, and a layout is still expected then.
  bool configured_monitor_missing = false;
};

class LayOutWindow : public ::testing::TestWithParam<LayoutCase> {};

// A monitor with the configured name wins whatever its size. Otherwise the largest logical area
// does, and ties go to the smaller x, then the smaller y. Scale plays no part: the panel of
// 1280x800 at scale 2 has more device pixels than the 1920x1080 monitor, but its 1,024,000 logical
// pixels lose to 2,073,600.
TEST_P(LayOutWindow, PutsTheFormOnOneMonitorAndTheWallpaperOnEach) {
  const LayoutCase& c = GetParam();
  auto layout = lay_out_window(c.monitors, c.window_origin, c.configured);
  // The test has to end here on an empty result, because the lines below dereference it.
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->login_monitor, c.login_monitor);
  EXPECT_EQ(layout->login, c.login);
  // Vector equality also checks count and order: one wallpaper for each monitor, in the order the
  // monitors were listed, each with its own scale.
  EXPECT_EQ(layout->wallpapers, c.wallpapers);
  EXPECT_EQ(layout->configured_monitor_missing, c.configured_monitor_missing);
}

// A laptop panel at scale 2 (2560x1600 device pixels) and a 1080p monitor
// at scale 1 to its right.
const std::vector<MonitorGeometry> kLaptopAndMonitor = {
    {{0, 0, 1280, 800}, 2, "eDP-1"},
    {{1280, 0, 1920, 1080}, 1, "DP-2"},
};

// The last argument turns the name field into the end of the test's name, so names must be unique
// within the table and hold only letters, digits and underscores.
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
    [](const auto& instance) { return std::string(instance.param.name); });

// Without monitors there is nowhere to put the form, so the result is empty even when a name is
// configured, rather than a layout that reports the name as missing.
TEST(LayOutWindowWithoutMonitors, GivesNoLayout) {
  EXPECT_FALSE(lay_out_window({}, {0, 0}, "").has_value());
  EXPECT_FALSE(lay_out_window({}, {0, 0}, "DP-1").has_value());
}

struct OriginCase {
  const char* name;
  std::vector<MonitorGeometry> monitors;
  Size window;
  // Empty when the window does not cover the monitors' bounding box.
  std::optional<Point> origin;
};

class SpanningWindowOrigin : public ::testing::TestWithParam<OriginCase> {};

// The window must be at least as large as the bounding box in both directions. For monitors at (0,
// 0) sized 1280x800 and at (-1920, -200) sized 1920x1080, x runs from -1920 to 1280 and y from
// -200 to 880, so the box is 3200x1080. A larger window still gets the corner; a taller but
// narrower one gets nothing.
TEST_P(SpanningWindowOrigin, IsTheBoundingBoxCornerWhenTheWindowCoversIt) {
  const OriginCase& c = GetParam();
  EXPECT_EQ(spanning_window_origin(c.monitors, c.window), c.origin);
}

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
        // cage keeps the window's size when an output goes away.
        OriginCase{"window_larger_after_a_monitor_went",
                   {{{1024, 0, 1280, 800}, 1, "DP-2"}},
                   {2304, 800},
                   Point{1024, 0}},
        OriginCase{"window_taller_but_narrower", kLaptopAndMonitor, {1920, 2000}, std::nullopt},
        OriginCase{"no_monitors", {}, {1280, 720}, std::nullopt}),
    [](const auto& instance) { return std::string(instance.param.name); });

// A monitor without a name keeps its place in the list as a question mark, which keeps it distinct
// from having no monitors, where the text is empty.
TEST(ConnectorList, NamesEveryMonitorInOrder) {
  EXPECT_EQ(connector_list(kLaptopAndMonitor), "eDP-1,DP-2");
  EXPECT_EQ(connector_list(std::vector<MonitorGeometry>{{{0, 0, 1, 1}, 1, ""}}), "?");
  EXPECT_EQ(connector_list({}), "");
}

// The stylesheet's clock: 52 px above it, a 64 px time (75 px high), 2 px,
// an 18 px date (21 px high).
constexpr ClockSizes kClock{52, 75, 2, 21};

struct ClockCase {
  const char* name;
  ClockSizes natural;
  // The height left for the clock in pixels, which can be zero or negative.
  int available;
  ClockFit expected;
};

class FitClock : public ::testing::TestWithParam<ClockCase> {};

// The full block is 52 + 75 + 2 + 21 = 150 px, so 120 px gives scale 0.8. Below 0.6 the date goes
// together with its gap, leaving 127 px to scale: 89 px then gives about 0.70. The time alone
// still shows at 51/127, about 0.402, but not at 50/127, about 0.394. A hidden clock reports scale
// 1 and height 0.
TEST_P(FitClock, ShrinksThenHidesTheDateThenTheClock) {
  const ClockCase& c = GetParam();
  const ClockFit fit = fit_clock(c.natural, c.available);
  // Scales are quotients such as 89/127, so they are compared with a tolerance; the heights are
  // compared exactly.
  EXPECT_NEAR(fit.scale, c.expected.scale, 0.001);
  EXPECT_EQ(fit.time_shown, c.expected.time_shown);
  EXPECT_EQ(fit.date_shown, c.expected.date_shown);
  EXPECT_EQ(fit.height, c.expected.height);
  // Negative room counts as none: without the max, a hidden clock's height of 0 would fail against
  // -20.
  EXPECT_LE(fit.height, std::max(0, c.available));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitClock,
    ::testing::Values(
        ClockCase{"room_to_spare", kClock, 400, {1.0, true, true, 150}},
        ClockCase{"just_fits", kClock, 150, {1.0, true, true, 150}},
        ClockCase{"shrinks", kClock, 120, {0.8, true, true, 120}},
        ClockCase{"smallest_with_the_date", kClock, 90, {0.6, true, true, 90}},
        // The time alone can be larger than it was with the date.
        ClockCase{"date_hides", kClock, 89, {89.0 / 127, true, false, 89}},
        ClockCase{"smallest_time_alone", kClock, 51, {51.0 / 127, true, false, 51}},
        ClockCase{"clock_hides", kClock, 50, {1.0, false, false, 0}},
        ClockCase{"no_room_at_all", kClock, 0, {1.0, false, false, 0}},
        ClockCase{"negative_room", kClock, -20, {1.0, false, false, 0}},
        ClockCase{"date_not_configured", {52, 75, 2, 0}, 200, {1.0, true, false, 127}},
        ClockCase{
            "date_not_configured_shrinks", {52, 75, 2, 0}, 100, {100.0 / 127, true, false, 100}},
        // The clock's labels hidden by the configuration: the empty block
        // keeps its margin while there is room.
        ClockCase{"clock_not_configured", {52, 0, 2, 0}, 400, {1.0, true, false, 52}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// The tallest form measured: "Other user…" with its username row, the Caps
// Lock line and a status of two lines; nine gaps between ten rows.
constexpr FormSizes kTallForm{582, 9, 54};

struct FormCase {
  const char* name;
  FormSizes natural;
  int available;
  FormFit expected;
};

class FitForm : public ::testing::TestWithParam<FormCase> {};

// At full spacing the tall form needs 582 + 54 + 36 = 672 px. Row gaps shrink first, from 16 to 8,
// in whole pixels rounded up: 12 px over nine gaps takes 2 from each. At 590 px the shortage is
// 82; the gaps give 72 and the edge distance the other 10, going from 36 to 26. Once that reaches
// 12, the flag reports that the form is still too tall.
TEST_P(FitForm, MovesRowsCloserThenTheBarNearerTheEdge) {
  const FormCase& c = GetParam();
  EXPECT_EQ(fit_form(c.natural, c.available), c.expected);
}

// The last row has no gaps to shrink, so its shortage of 100 + 54 + 36 - 180 = 10 px comes
// straight from the edge distance and the spacing stays at 16. It also covers a gap count of zero,
// by which the shortage cannot be divided.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitForm,
    ::testing::Values(FormCase{"room_to_spare", kTallForm, 800, {16, 36, false}},
                      FormCase{"just_fits", kTallForm, 672, {16, 36, false}},
                      // 12 px too tall: 2 px less in each of the nine gaps.
                      FormCase{"rows_a_little_closer", kTallForm, 660, {14, 36, false}},
                      FormCase{"rows_closest", kTallForm, 600, {8, 36, false}},
                      FormCase{"bar_nearer_the_edge", kTallForm, 590, {8, 26, false}},
                      FormCase{"bar_nearest_the_edge", kTallForm, 576, {8, 12, false}},
                      FormCase{"too_tall_for_the_screen", kTallForm, 560, {8, 12, true}},
                      FormCase{"one_row", {100, 0, 54}, 180, {16, 26, false}}),
    [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace orlune::screen
