// The real window on a real X server at scale 1 and 2, measured from its
// pixels: the avatar frame and picture, and a wallpaper larger than the
// screen that must not make the window larger than the screen.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/greeter_run.hpp"

namespace orlune {
namespace {

using testing::GreeterRun;
using testing::Rect;
using testing::Rgb;
using testing::Screenshot;

#define SKIP_UNLESS_ROOT()                                                   \
  if (!testing::running_as_root()) {                                         \
    GTEST_SKIP() << "needs root: the fixtures are mounted with sandbox-run"; \
  }

bool is_red(Rgb c) { return c.red > 200 && c.green < 60 && c.blue < 60; }
bool is_green(Rgb c) { return c.green > 200 && c.red < 60 && c.blue < 60; }
bool is_blue(Rgb c) { return c.blue > 200 && c.red < 60 && c.green < 60; }
// Red and blue stripes one pixel wide, seen at half their size.
bool is_purple(Rgb c) { return c.red > 90 && c.blue > 90 && c.green < 60; }
bool is_light(Rgb c) { return c.red > 150 && c.green > 150 && c.blue > 150; }

// The avatar frame, border included: the first rows from the top of the
// screen whose middle differs from the panel beside it (the clock is hidden,
// and the wallpaper is one colour), then as wide as it differs on its
// middle row.
std::optional<Rect> find_frame(const Screenshot& shot, int scale) {
  const int middle = shot.width / 2;
  const int beside = 60 * scale;
  int top = -1;
  int bottom = -1;
  for (int y = 0; y < shot.height; ++y) {
    const bool differs = distance(pixel(shot, middle, y), pixel(shot, middle - beside, y)) > 12;
    if (differs && top < 0) top = y;
    if (!differs && top >= 0) {
      bottom = y - 1;
      break;
    }
  }
  if (top < 0 || bottom < 0) return std::nullopt;
  const int row = (top + bottom) / 2;
  int left = middle;
  while (left > 0 && distance(pixel(shot, left - 1, row), pixel(shot, middle - beside, row)) > 12) {
    --left;
  }
  int right = middle;
  while (right + 1 < shot.width &&
         distance(pixel(shot, right + 1, row), pixel(shot, middle + beside, row)) > 12) {
    ++right;
  }
  return Rect{left, top, right - left + 1, bottom - top + 1};
}

// The bounds of the pixels inside `area` that match.
template <typename Match>
std::optional<Rect> bounds_of(const Screenshot& shot, Rect area, Match match) {
  return testing::bounds_where(area, [&](int x, int y) { return match(pixel(shot, x, y)); });
}

std::string describe(const Rect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
         "+" + std::to_string(r.y);
}

enum class Avatar { Square, Wide, Tall, BuiltIn, Fallback };

struct DisplayCase {
  const char* name;
  Avatar avatar;
  int scale;
};

void PrintTo(const DisplayCase& c, std::ostream* out) { *out << c.name; }

// A picture whose centre square is red and whose sides, if any, are green;
// the square one is red and blue stripes one pixel wide, which blur to
// purple unless the picture is decoded for the device's pixels.
std::string write_face(const testing::TempDir& dir, Avatar avatar) {
  int width = 116, height = 116;
  if (avatar == Avatar::Wide) width = 348;
  if (avatar == Avatar::Tall) height = 464;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x00ff00ff);
  const int side = std::min(width, height);
  GdkPixbuf* centre =
      gdk_pixbuf_new_subpixbuf(pixbuf, (width - side) / 2, (height - side) / 2, side, side);
  gdk_pixbuf_fill(centre, 0xff0000ff);
  if (avatar == Avatar::Square) {
    for (int x = 1; x < side; x += 2) {
      GdkPixbuf* stripe = gdk_pixbuf_new_subpixbuf(centre, x, 0, 1, side);
      gdk_pixbuf_fill(stripe, 0x0000ffff);
      g_object_unref(stripe);
    }
  }
  g_object_unref(centre);
  const std::string path = (dir.path() / "face.png").string();
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return path;
}

class AvatarAndWallpaper : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(AvatarAndWallpaper, FitTheScreenAndTheFrame) {
  SKIP_UNLESS_ROOT();
  const DisplayCase& c = GetParam();
  const int s = c.scale;
  testing::TempDir dir;
  // A one-colour 5120 x 2880 wallpaper: larger than the screen at any scale.
  const std::string wallpaper = (dir.path() / "wall.png").string();
  {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, 5120, 2880);
    gdk_pixbuf_fill(pixbuf, 0x303840ff);
    gdk_pixbuf_save(pixbuf, wallpaper.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
  }
  testing::GreeterRunOptions options{
      .environment = {"GDK_SCALE=" + std::to_string(s)},
      .copied_files = {{"/opt/orlune/wall.png", wallpaper}},
      .config =
          "[appearance]\nshow_clock = false\nwallpaper = \"/opt/orlune/wall.png\"\n"
          "[session]\ndefault = \"orlune\"\n",
      .screen = {1280 * s, 800 * s},
  };
  if (c.avatar != Avatar::BuiltIn && c.avatar != Avatar::Fallback) {
    options.copied_files.emplace_back("/home/alice/.face", write_face(dir, c.avatar));
  }
  if (c.avatar == Avatar::Fallback) {
    // Without any image loader the built-in avatar cannot be decoded.
    options.environment.push_back("GDK_PIXBUF_MODULE_FILE=" + (dir.path() / "none").string());
  }
  GreeterRun run(options);
  const auto& x = run.x_server();

  // The window is the screen, not the wallpaper's size.
  const std::string geometry =
      x.xdotool({"search", "--name", "^Orlune Greeter$", "getwindowgeometry"});
  EXPECT_THAT(geometry, ::testing::HasSubstr("Geometry: " + std::to_string(1280 * s) + "x" +
                                             std::to_string(800 * s)));

  // The user's picture arrives from its worker; wait until it shows.
  Screenshot shot;
  std::optional<Rect> frame;
  const bool has_red =
      c.avatar == Avatar::Square || c.avatar == Avatar::Wide || c.avatar == Avatar::Tall;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    shot = x.settled_screenshot();
    frame = find_frame(shot, s);
  } while (has_red && (!frame || !bounds_of(shot, *frame, is_red)) &&
           std::chrono::steady_clock::now() < deadline);
  testing::save_png(shot, std::string(ORLUNE_BINARY_DIR "/e2e-display-") + c.name + ".png");
  ASSERT_TRUE(frame) << "no avatar frame on the screen";

  // A 64 x 64 frame with a 1 px border, centred on the screen.
  EXPECT_NEAR(frame->width, 66 * s, 1) << describe(*frame);
  EXPECT_NEAR(frame->height, 66 * s, 1) << describe(*frame);
  EXPECT_NEAR(frame->x + frame->width / 2.0, shot.width / 2.0, 1.0) << describe(*frame);
  EXPECT_GT(frame->y, 0);

  // The panel does not grow around the frame: the display name follows it
  // after the panel's 16 px spacing (and the label's own line height).
  int name_top = frame->y + frame->height;
  while (name_top < shot.height &&
         !bounds_of(shot, Rect{shot.width / 2 - 60 * s, name_top, 120 * s, 1}, is_light)) {
    ++name_top;
  }
  EXPECT_LT(name_top - (frame->y + frame->height), 32 * s) << "the panel grew around the frame";

  const double centre_x = frame->x + frame->width / 2.0;
  const double centre_y = frame->y + frame->height / 2.0;
  if (has_red) {
    // A 58 x 58 picture, centred in the frame, showing only the centre of
    // the file (no green side ever shows).
    const auto picture =
        bounds_of(shot, *frame, [](Rgb p) { return is_red(p) || is_blue(p) || is_purple(p); });
    ASSERT_TRUE(picture);
    EXPECT_NEAR(picture->width, 58 * s, 1) << describe(*picture);
    EXPECT_NEAR(picture->height, 58 * s, 1) << describe(*picture);
    EXPECT_NEAR(picture->x + picture->width / 2.0, centre_x, 1.0) << describe(*picture);
    EXPECT_NEAR(picture->y + picture->height / 2.0, centre_y, 1.0) << describe(*picture);
    EXPECT_FALSE(bounds_of(shot, *frame, is_green)) << "the picture is not cropped to cover";
    if (c.avatar == Avatar::Square && s == 2) {
      // Sharp: the one-pixel stripes are still red and blue, not purple.
      const int row = picture->y + picture->height / 2;
      int pure = 0;
      for (int px = picture->x; px < picture->x + picture->width; ++px) {
        const Rgb p = pixel(shot, px, row);
        if (is_red(p) || is_blue(p)) ++pure;
      }
      EXPECT_GT(pure * 10, picture->width * 9) << pure << " of " << picture->width;
    }
  } else if (c.avatar == Avatar::BuiltIn) {
    // The head and shoulders span 176 of the avatar's 256 units: 40 of 58.
    const auto figure = bounds_of(shot, *frame, is_light);
    ASSERT_TRUE(figure);
    EXPECT_NEAR(figure->width, 40 * s, 2 * s) << describe(*figure);
    EXPECT_NEAR(figure->x + figure->width / 2.0, centre_x, 1.0) << describe(*figure);
  } else {
    // The empty picture's tint: 58 x 58, centred in the frame.
    // (The frame's border, rounded at the corners, is close to the tint:
    // only what lies inside it is searched.)
    const Rgb tint = pixel(shot, static_cast<int>(centre_x), static_cast<int>(centre_y));
    const Rect inside{frame->x + 3 * s, frame->y + 3 * s, frame->width - 6 * s,
                      frame->height - 6 * s};
    const auto picture = bounds_of(shot, inside, [tint](Rgb p) { return distance(p, tint) <= 6; });
    ASSERT_TRUE(picture);
    EXPECT_NEAR(picture->width, 58 * s, 1) << describe(*picture);
    EXPECT_NEAR(picture->height, 58 * s, 1) << describe(*picture);
    EXPECT_NEAR(picture->x + picture->width / 2.0, centre_x, 1.0) << describe(*picture);
    EXPECT_NEAR(picture->y + picture->height / 2.0, centre_y, 1.0) << describe(*picture);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AvatarAndWallpaper,
                         ::testing::Values(DisplayCase{"square_scale1", Avatar::Square, 1},
                                           DisplayCase{"square_scale2", Avatar::Square, 2},
                                           DisplayCase{"wide_scale1", Avatar::Wide, 1},
                                           DisplayCase{"wide_scale2", Avatar::Wide, 2},
                                           DisplayCase{"tall_scale1", Avatar::Tall, 1},
                                           DisplayCase{"tall_scale2", Avatar::Tall, 2},
                                           DisplayCase{"builtin_scale1", Avatar::BuiltIn, 1},
                                           DisplayCase{"builtin_scale2", Avatar::BuiltIn, 2},
                                           DisplayCase{"fallback_scale1", Avatar::Fallback, 1},
                                           DisplayCase{"fallback_scale2", Avatar::Fallback, 2}),
                         [](const ::testing::TestParamInfo<DisplayCase>& instance) {
                           return instance.param.name;
                         });

// A user's picture that declares 20000 x 20000 pixels in a small file: the
// real greeter refuses it before decoding, shows the built-in avatar, says
// why, and keeps answering (the run types into the entry to find it).
TEST(HostilePicture, DoesNotStopTheRealGreeter) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.copied_files = {{"/home/alice/.face",
                                    ORLUNE_SOURCE_DIR "/tests/data/declares-20000x20000.png"}}});
  EXPECT_TRUE(run.wait_for_output(
      R"(WARN user avatar could not be loaded error="picture too large: 20000x20000" )"
      R"(path="/home/alice/.face")"))
      << run.output();
  const Screenshot shot = run.x_server().settled_screenshot();
  const auto frame = find_frame(shot, 1);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(bounds_of(shot, *frame, is_light)) << "the built-in avatar does not show";
  const long peak = run.status_kib("VmHWM");
  RecordProperty("peak_memory_kib", std::to_string(peak));
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 400 * 1024);
}

}  // namespace
}  // namespace orlune
