// The wallpaper's screen-sized copy in the state directory: a hit gives the
// very pixels that were stored; a missing, stale, truncated or foreign file,
// another monitor size or a directory that cannot be written is a clean
// miss. No display needed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "decoder/decode.hpp"
#include "screen/wallpaper_cache.hpp"
#include "support/process.hpp"

namespace orlune::screen {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMaxPixels = 64'000'000;

// Pixels that differ at every byte position within a row and between rows,
// with padding at the end of each row but the last, as gdk-pixbuf lays out
// RGB rows.
WallpaperPixels patterned_pixels(int width, int height, PixelFormat format) {
  const int pixel_size = format == PixelFormat::Rgba8 ? 4 : 3;
  const int stride = (width * pixel_size + 3) / 4 * 4;
  const std::size_t size = static_cast<std::size_t>(stride) * (height - 1) + width * pixel_size;
  std::string bytes(size, '\0');
  for (std::size_t index = 0; index < size; ++index) {
    bytes[index] = static_cast<char>((index * 7 + index / stride) & 0xff);
  }
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  WallpaperPixels pixels(width, height, stride, format, data);
  g_bytes_unref(data);
  return pixels;
}

std::string bytes_of(const WallpaperPixels& pixels) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(pixels.bytes(), &size));
  return std::string(data, size);
}

void expect_same_pixels(const WallpaperPixels& loaded, const WallpaperPixels& stored) {
  EXPECT_EQ(loaded.width(), stored.width());
  EXPECT_EQ(loaded.height(), stored.height());
  EXPECT_EQ(loaded.stride(), stored.stride());
  EXPECT_EQ(loaded.format(), stored.format());
  EXPECT_TRUE(bytes_of(loaded) == bytes_of(stored));
}

class WallpaperCacheTest : public ::testing::Test {
 protected:
  WallpaperCacheTest()
      : source_(dir_.write("wallpaper.jpg", "not decoded here")),
        cache_(dir_.path() / "state", kMaxPixels) {
    fs::create_directory(dir_.path() / "state");
  }

  WallpaperKey key(int width, int height) const {
    return wallpaper_key(source_.string(), width, height).value();
  }

  testing::TempDir dir_;
  fs::path source_;
  WallpaperCache cache_;
};

TEST_F(WallpaperCacheTest, HitGivesTheStoredPixelsFromAPrivateFile) {
  for (const PixelFormat format : {PixelFormat::Rgb8, PixelFormat::Rgba8}) {
    const WallpaperPixels stored = patterned_pixels(37, 21, format);
    ASSERT_TRUE(cache_.store(key(40, 21), stored).has_value());
    auto loaded = cache_.load(key(40, 21));
    ASSERT_TRUE(loaded.has_value());
    expect_same_pixels(*loaded, stored);
  }
  struct stat status {};
  ASSERT_EQ(::stat(cache_.file_for(key(40, 21)).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // Nothing is left beside it: the temporary file was renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "state"), {}), 1);
}

TEST_F(WallpaperCacheTest, MissingFileAndAnotherMonitorSizeAreMisses) {
  EXPECT_FALSE(cache_.load(key(1920, 1080)).has_value());
  ASSERT_TRUE(cache_.store(key(64, 48), patterned_pixels(64, 48, PixelFormat::Rgb8)));
  // One file per monitor size: a new size misses, the old one still hits.
  EXPECT_FALSE(cache_.load(key(48, 64)).has_value());
  ASSERT_TRUE(cache_.store(key(48, 64), patterned_pixels(48, 64, PixelFormat::Rgb8)));
  EXPECT_TRUE(cache_.load(key(48, 64)).has_value());
  EXPECT_TRUE(cache_.load(key(64, 48)).has_value());
}

// A wallpaper replaced or edited on disk has another size or time: its old
// copy is never shown, and the next store replaces it.
TEST_F(WallpaperCacheTest, ChangedSourceIsAMiss) {
  ASSERT_TRUE(cache_.store(key(16, 16), patterned_pixels(16, 16, PixelFormat::Rgb8)));
  const WallpaperKey before = key(16, 16);
  dir_.write("wallpaper.jpg", "another picture, longer");
  EXPECT_FALSE(cache_.load(key(16, 16)).has_value());

  dir_.write("wallpaper.jpg", "not decoded here");
  const timespec times[2] = {{.tv_sec = 1'000'000, .tv_nsec = 0},
                             {.tv_sec = 1'000'000, .tv_nsec = 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source_.c_str(), times, 0), 0);
  EXPECT_EQ(key(16, 16).source_size, before.source_size);
  EXPECT_FALSE(cache_.load(key(16, 16)).has_value());

  const WallpaperPixels fresh = patterned_pixels(16, 16, PixelFormat::Rgba8);
  ASSERT_TRUE(cache_.store(key(16, 16), fresh));
  expect_same_pixels(cache_.load(key(16, 16)).value(), fresh);
}

struct DamagedFile {
  const char* name;
  std::function<void(const std::string& path)> damage;
};

void PrintTo(const DamagedFile& file, std::ostream* out) { *out << file.name; }

class DamagedCacheFile : public WallpaperCacheTest,
                         public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(DamagedCacheFile, IsAMissNeverACrash) {
  ASSERT_TRUE(cache_.store(key(30, 20), patterned_pixels(30, 20, PixelFormat::Rgb8)));
  GetParam().damage(cache_.file_for(key(30, 20)));
  EXPECT_FALSE(cache_.load(key(30, 20)).has_value());
}

void overwrite_at(const std::string& path, std::streamoff offset, std::string_view bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(offset);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedCacheFile,
    ::testing::Values(
        DamagedFile{
            "truncated_pixels",
            [](const std::string& path) { fs::resize_file(path, fs::file_size(path) - 1); }},
        DamagedFile{"truncated_header", [](const std::string& path) { fs::resize_file(path, 50); }},
        DamagedFile{"empty", [](const std::string& path) { fs::resize_file(path, 0); }},
        DamagedFile{"longer",
                    [](const std::string& path) { std::ofstream(path, std::ios::app) << "x"; }},
        DamagedFile{"foreign_text",
                    [](const std::string& path) {
                      std::ofstream(path, std::ios::trunc) << std::string(4000, 'a');
                    }},
        DamagedFile{"other_magic", [](const std::string& path) { overwrite_at(path, 0, "PNG"); }},
        // The width field: the pixels no longer fill the file exactly.
        DamagedFile{"other_width", [](const std::string& path) { overwrite_at(path, 48, "\x7f"); }},
        // The stored source's path: a file of another wallpaper whose name
        // hashes alike.
        DamagedFile{"other_source", [](const std::string& path) { overwrite_at(path, 81, "#"); }},
        DamagedFile{"symbolic_link",
                    [](const std::string& path) {
                      fs::rename(path, path + ".real");
                      fs::create_symlink(path + ".real", path);
                    }},
        DamagedFile{"directory",
                    [](const std::string& path) {
                      fs::remove(path);
                      fs::create_directory(path);
                    }},
        DamagedFile{"fifo",
                    [](const std::string& path) {
                      fs::remove(path);
                      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                    }}),
    [](const auto& test) { return std::string(test.param.name); });

// A new wallpaper's copies replace the old wallpaper's, which would never
// be read again; its own copies for other monitor sizes and the state
// directory's other files stay.
TEST_F(WallpaperCacheTest, StoringAnotherWallpaperForgetsTheOldOnesCopies) {
  ASSERT_TRUE(cache_.store(key(64, 48), patterned_pixels(64, 48, PixelFormat::Rgb8)));
  ASSERT_TRUE(cache_.store(key(48, 64), patterned_pixels(48, 64, PixelFormat::Rgb8)));
  const fs::path other_source = dir_.write("other.jpg", "another picture");
  const WallpaperKey other = wallpaper_key(other_source.string(), 64, 48).value();
  ASSERT_TRUE(cache_.store(wallpaper_key(other_source.string(), 32, 32).value(),
                           patterned_pixels(32, 32, PixelFormat::Rgb8)));
  const fs::path state_file = dir_.write("state/state.toml", "");
  const fs::path lookalike = dir_.write("state/wallpaper-notes.pixels", "");

  store_wallpapers(cache_, {{other, patterned_pixels(64, 48, PixelFormat::Rgb8)}});
  EXPECT_TRUE(cache_.load(other).has_value());
  EXPECT_TRUE(fs::exists(cache_.file_for(wallpaper_key(other_source.string(), 32, 32).value())));
  EXPECT_FALSE(fs::exists(cache_.file_for(key(64, 48))));
  EXPECT_FALSE(fs::exists(cache_.file_for(key(48, 64))));
  EXPECT_TRUE(fs::exists(state_file));
  EXPECT_TRUE(fs::exists(lookalike));
}

// Without a state directory it can write (none there, or a file in its
// place), the store fails as a value and the next start misses.
TEST_F(WallpaperCacheTest, UnwritableDirectoryIsAMissAndAFailedStore) {
  for (const fs::path& directory : {dir_.path() / "missing", dir_.write("a-file", "")}) {
    const WallpaperCache cache(directory.string(), kMaxPixels);
    EXPECT_FALSE(cache.store(key(8, 8), patterned_pixels(8, 8, PixelFormat::Rgb8)).has_value());
    EXPECT_FALSE(cache.load(key(8, 8)).has_value());
    store_wallpapers(cache, {{key(8, 8), patterned_pixels(8, 8, PixelFormat::Rgb8)}});
  }
}

TEST_F(WallpaperCacheTest, PixelsBeyondTheLimitsAreNeitherStoredNorLoaded) {
  const WallpaperCache small(dir_.path() / "state", 100);
  EXPECT_FALSE(small.store(key(20, 20), patterned_pixels(20, 20, PixelFormat::Rgb8)));
  ASSERT_TRUE(cache_.store(key(20, 20), patterned_pixels(20, 20, PixelFormat::Rgb8)));
  EXPECT_FALSE(small.load(key(20, 20)).has_value());
}

// A decoded wallpaper comes back byte for byte: the texture made from the
// copy is the one made from the decoded picture.
TEST_F(WallpaperCacheTest, DecodedPictureComesBackAsDecoded) {
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 301, 203);
  for (int row = 0; row < 203; ++row) {
    guchar* line = gdk_pixbuf_get_pixels(picture) + row * gdk_pixbuf_get_rowstride(picture);
    for (int column = 0; column < 301 * 3; ++column) line[column] = (row * 5 + column) & 0xff;
  }
  const std::string path = (dir_.path() / "photo.png").string();
  ASSERT_TRUE(gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(picture);
  auto decoded = decoder::decode_picture(
      path, {.max_file_bytes = 1 << 20, .max_pixels = kMaxPixels}, {.width = 150, .height = 100});
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  GBytes* bytes = gdk_pixbuf_read_pixel_bytes(decoded->get());
  const WallpaperPixels stored(gdk_pixbuf_get_width(decoded->get()),
                               gdk_pixbuf_get_height(decoded->get()),
                               gdk_pixbuf_get_rowstride(decoded->get()), PixelFormat::Rgb8, bytes);
  g_bytes_unref(bytes);
  const WallpaperKey photo = wallpaper_key(path, 150, 100).value();
  ASSERT_TRUE(cache_.store(photo, stored));
  expect_same_pixels(cache_.load(photo).value(), stored);
}

}  // namespace
}  // namespace orlune::screen
