// The wallpaper's screen-sized copy with the real greeter: the first start
// decodes the picture and leaves its copy in the state directory, private
// to the greeter; the next start shows it from there, pixel for pixel as
// the decoded one.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/greeter_run.hpp"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A picture larger than the screen, with detail everywhere, so that a copy
// fitted any other way would show.
std::string write_wallpaper(const testing::TempDir& dir) {
  constexpr int kWidth = 2400;
  constexpr int kHeight = 1700;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kWidth, kHeight);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      guchar* pixel = pixels + y * stride + x * 3;
      pixel[0] = static_cast<guchar>(x * 255 / kWidth);
      pixel[1] = static_cast<guchar>(y * 255 / kHeight);
      pixel[2] = static_cast<guchar>(((x / 7) ^ (y / 5)) & 0xff);
    }
  }
  const std::string path = (dir.path() / "wall.jpg").string();
  EXPECT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "jpeg", nullptr, "quality", "92", nullptr));
  g_object_unref(pixbuf);
  return path;
}

std::optional<fs::path> cached_copy(const fs::path& state_directory) {
  for (const auto& entry : fs::directory_iterator(state_directory)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("wallpaper-") && name.ends_with(".pixels")) return entry.path();
  }
  return std::nullopt;
}

// The screen once the window has drawn the wallpaper: a busy machine can
// show the unpainted window long enough to look settled.
testing::Screenshot painted_screen(const testing::GreeterRun& run) {
  testing::Screenshot shot;
  testing::poll_until(
      [&] {
        shot = run.x_server().settled_screenshot();
        const testing::Rgb corner = testing::pixel(shot, 0, 0);
        for (int y = 0; y < shot.height; y += 16) {
          for (int x = 0; x < shot.width; x += 16) {
            if (testing::distance(testing::pixel(shot, x, y), corner) > 0) return true;
          }
        }
        return false;
      },
      60s, 200ms);
  return shot;
}

TEST(WallpaperCache, SecondStartShowsTheCopyAsTheFirstShowedTheDecodedPicture) {
  if (!testing::running_as_root()) {
    GTEST_SKIP() << "needs root: the fixtures are mounted with sandbox-run";
  }
  testing::TempDir dir;
  testing::TempDir state;
  const testing::GreeterRunOptions options{
      .environment = {"ORLUNE_LOG=info,orlune_greeter::screen=debug"},
      .copied_files = {{"/opt/orlune/wall.jpg", write_wallpaper(dir)}},
      .config =
          "[appearance]\nshow_clock = false\nwallpaper = \"/opt/orlune/wall.jpg\"\n"
          "[session]\ndefault = \"orlune\"\n",
      .state_directory = state.path(),
      .measure_entry = false,
  };

  testing::Screenshot decoded;
  fs::path copy;
  struct stat written {};
  {
    testing::GreeterRun first(options);
    decoded = painted_screen(first);
    // Written once the first frame is up, in the background.
    ASSERT_TRUE(first.wait_for_output("wallpaper cached")) << first.output();
    EXPECT_EQ(first.count_in_output("wallpaper from its cached copy"), 0);
    ASSERT_TRUE(cached_copy(state.path()).has_value());
    copy = *cached_copy(state.path());
    ASSERT_EQ(::stat(copy.c_str(), &written), 0);
    EXPECT_EQ(written.st_mode & 07777, 0600u);
    // 1280 x 800 RGB pixels and a header.
    EXPECT_GE(written.st_size, 1280 * 800 * 3);
  }

  testing::GreeterRun second(options);
  const testing::Screenshot cached = painted_screen(second);
  EXPECT_TRUE(second.wait_for_output("wallpaper from its cached copy")) << second.output();
  EXPECT_EQ(testing::count_differing_pixels(decoded, cached), 0);
  // A hit writes nothing: the same file, untouched.
  EXPECT_EQ(second.count_in_output("wallpaper cached"), 0);
  struct stat after {};
  ASSERT_EQ(::stat(copy.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, written.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, written.st_mtim.tv_nsec);
  EXPECT_EQ(fs::file_size(copy), static_cast<std::uintmax_t>(written.st_size));
}

}  // namespace
}  // namespace orlune
