// The real greeter on two real outputs, screenshot per output: a nested
// cage in its default mode ("extend", one window over both outputs), and
// sway, which gives a full-screen window one output.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "support/wayland_run.hpp"

namespace orlune {
namespace {

using testing::Compositor;
using testing::Rect;
using testing::Rgb;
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

// The wallpaper's colours as the tint (#111316 at 58 %) leaves them.
Rgb tinted(Rgb colour) {
  auto mix = [](int value, int tint) { return (value * 42 + tint * 58 + 50) / 100; };
  return {mix(colour.red, 0x11), mix(colour.green, 0x13), mix(colour.blue, 0x16)};
}
const Rgb kRed = tinted({255, 0, 0});
const Rgb kGreen = tinted({0, 255, 0});
const Rgb kBlue = tinted({0, 0, 255});
const Rgb kYellow = tinted({255, 255, 0});
const Rgb kWhite = tinted({255, 255, 255});

// A 1600 x 1000 wallpaper in four quarters, red, green (top), blue, yellow
// (bottom), with a white square of 100 x 100 in the middle: a monitor that
// shows it fitted on its own shows the quarters meeting at its centre, under
// the white square.
std::string write_wallpaper(const testing::TempDir& dir) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, 1600, 1000);
  const std::pair<Rect, guint32> parts[] = {{{0, 0, 800, 500}, 0xff0000ff},
                                            {{800, 0, 800, 500}, 0x00ff00ff},
                                            {{0, 500, 800, 500}, 0x0000ffff},
                                            {{800, 500, 800, 500}, 0xffff00ff},
                                            {{750, 450, 100, 100}, 0xffffffff}};
  for (const auto& [rect, colour] : parts) {
    GdkPixbuf* part = gdk_pixbuf_new_subpixbuf(pixbuf, rect.x, rect.y, rect.width, rect.height);
    gdk_pixbuf_fill(part, colour);
    g_object_unref(part);
  }
  const std::string path = (dir.path() / "wallpaper.png").string();
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return path;
}

WaylandRunOptions two_outputs(const testing::TempDir& dir, const std::string& monitor) {
  WaylandRunOptions options;
  options.outputs = {{1024, 768}, {1280, 800}};
  options.greeter.copied_files = {{"/opt/orlune/wallpaper.png", write_wallpaper(dir)}};
  options.greeter.appearance =
      "wallpaper = \"/opt/orlune/wallpaper.png\"\nmonitor = \"" + monitor + "\"\n";
  return options;
}

// The wallpaper fitted to this output alone: its quarters around the
// output's centre (where the white square is, unless the form covers it).
void expect_whole_wallpaper(const Screenshot& shot, bool centre_visible) {
  const int w = shot.width, h = shot.height;
  EXPECT_LE(distance(pixel(shot, w / 8, h / 8), kRed), 8);
  EXPECT_LE(distance(pixel(shot, w - w / 8, h / 8), kGreen), 8);
  EXPECT_LE(distance(pixel(shot, w / 8, h / 2 + 60), kBlue), 8);
  EXPECT_LE(distance(pixel(shot, w - w / 8, h / 2 + 60), kYellow), 8);
  if (centre_visible) {
    // Cropped around the centre: the quarters meet in the middle.
    EXPECT_LE(distance(pixel(shot, w / 2 - 60, h / 4), kRed), 8);
    EXPECT_LE(distance(pixel(shot, w / 2 + 60, h / 4), kGreen), 8);
    EXPECT_LE(distance(pixel(shot, w / 2, h / 2), kWhite), 8);
    EXPECT_LE(distance(pixel(shot, w / 2 - 60, h / 2 + 60), kBlue), 8);
    EXPECT_LE(distance(pixel(shot, w / 2 + 60, h / 2 + 60), kYellow), 8);
  }
}

// Nothing but the tinted wallpaper: every pixel one of its colours, but
// for the few where the quarters meet.
void expect_only_wallpaper(const Screenshot& shot) {
  int others = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const Rgb p = pixel(shot, x, y);
      bool known = false;
      for (Rgb colour : {kRed, kGreen, kBlue, kYellow, kWhite}) known |= distance(p, colour) <= 8;
      if (!known) ++others;
    }
  }
  EXPECT_LT(others, (shot.width + shot.height) * 4) << others << " pixels of something else";
  EXPECT_FALSE(accent_bounds(shot)) << describe(accent_bounds(shot));
}

// The form (its accent: the focused entry and "Log In") wholly on `shot`,
// centred across it.
void expect_form_on(const Screenshot& shot) {
  const auto form = accent_bounds(shot);
  ASSERT_TRUE(form) << "no form";
  EXPECT_GT(form->x, 0) << describe(form);
  EXPECT_LT(form->x + form->width, shot.width) << describe(form);
  EXPECT_NEAR(form->x + form->width / 2.0, shot.width / 2.0, 1.5) << describe(form);
}

void save(const Screenshot& shot, const std::string& name) {
  testing::save_png(shot, std::string(ORLUNE_BINARY_DIR "/e2e-monitors-") + name + ".png");
}

// cage's default mode stretches one window over both outputs. The form is
// whole on the larger output (the configured one is not there), the
// wallpaper is fitted to each output on its own, and a login goes through.
TEST(TwoOutputs, FormOnTheLoginMonitorWallpaperOnEach) {
  SKIP_UNLESS_ROOT();
  testing::TempDir dir;
  WaylandRun run(two_outputs(dir, "HDMI-A-1"));
  EXPECT_THAT(run.outputs(), ::testing::ElementsAre("WL-1", "WL-2"));

  const Screenshot left = run.settled_screenshot("WL-1");
  const Screenshot right = run.settled_screenshot("WL-2");
  save(left, "default-WL-1");
  save(right, "default-WL-2");
  ASSERT_EQ(left.width, 1024);
  ASSERT_EQ(right.width, 1280);
  expect_form_on(right);
  expect_whole_wallpaper(right, false);
  expect_whole_wallpaper(left, true);
  expect_only_wallpaper(left);
  EXPECT_TRUE(run.wait_for_output(
      R"(INFO configured monitor not found monitor="HDMI-A-1" monitors="WL-1,WL-2")"))
      << run.output();

  run.type("demo");
  run.key("Return");
  EXPECT_TRUE(run.wait_for_output("session: /bin/true --orlune-session")) << run.output();
  // GTK found nothing given less room than it asked for.
  EXPECT_THAT(run.standard_error(), ::testing::Not(::testing::HasSubstr("underallocate")));
  EXPECT_THAT(run.standard_error(), ::testing::Not(::testing::HasSubstr("Gtk-CRITICAL")));
}

// The configured output shows the form. When it is unplugged, the form
// moves to the output that is left, and what was typed is still there.
TEST(TwoOutputs, FormFollowsWhenItsMonitorGoesAndKeepsThePassword) {
  SKIP_UNLESS_ROOT();
  testing::TempDir dir;
  WaylandRun run(two_outputs(dir, "WL-1"));
  const Screenshot left = run.settled_screenshot("WL-1");
  save(left, "named-WL-1");
  expect_form_on(left);
  const Screenshot right = run.settled_screenshot("WL-2");
  expect_only_wallpaper(right);

  run.type("demo");
  run.remove_output("WL-1");
  const Screenshot moved = run.wait_for_screen(
      "WL-2", [](const Screenshot& shot) { return accent_bounds(shot).has_value(); });
  save(moved, "unplugged-WL-2");
  expect_form_on(moved);
  expect_whole_wallpaper(moved, false);
  EXPECT_FALSE(run.output().find("session:") != std::string::npos);

  // A new mode: the form follows again.
  run.change_output("WL-2", {1024, 600});
  const Screenshot smaller = run.wait_for_screen("WL-2", [](const Screenshot& shot) {
    const auto form = accent_bounds(shot);
    return form && std::abs(form->x + form->width / 2 - shot.width / 2) <= 1;
  });
  save(smaller, "resized-WL-2");
  expect_form_on(smaller);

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
  save(first, "sway-HEADLESS-1");
  const auto controls = accent_bounds(first);
  ASSERT_TRUE(controls) << "no form on HEADLESS-1";
  // The button is as wide as the panel's inside, centred on the output.
  EXPECT_NEAR(controls->x + controls->width / 2, first.width / 2, 1) << describe(controls);
  EXPECT_FALSE(accent_bounds(second)) << describe(accent_bounds(second));

  // Twice the scale: the same form, drawn with twice the pixels.
  run.change_output("HEADLESS-1", {2560, 1600, 2});
  const Screenshot scaled = run.wait_for_screen("HEADLESS-1", [](const Screenshot& shot) {
    const auto form = accent_bounds(shot);
    return form && form->width > 500;
  });
  save(scaled, "sway-scale-2");
  expect_form_on(scaled);
  const auto scaled_form = accent_bounds(scaled);
  ASSERT_TRUE(scaled_form);
  EXPECT_NEAR(scaled_form->width, 2 * controls->width, 2) << describe(scaled_form);

  run.type("demo");
  run.key("Return");
  EXPECT_TRUE(run.wait_for_output("session: /bin/true --orlune-session")) << run.output();
}

}  // namespace
}  // namespace orlune
