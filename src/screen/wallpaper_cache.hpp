#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

// The wallpaper as it was last fitted to a monitor, kept as raw pixels in
// the state directory: decoding a large photo at the screen's size is most
// of the start, and a copy that needs no decoding is read in a blink. No
// GTK here: the file is read before the first frame and written after it,
// on a thread of its own.
namespace orlune::screen {

inline constexpr std::string_view kWallpaperCacheDirectory = "/var/lib/orlune-greeter";

// Which copy of the wallpaper a cache file holds: the source as it is on
// disk (a wallpaper replaced or edited has another size or modification
// time) and the box it was fitted to, in device pixels.
struct WallpaperKey {
  std::string source;
  std::int64_t source_size = 0;
  std::int64_t source_mtime_seconds = 0;
  std::int64_t source_mtime_nanoseconds = 0;
  int target_width = 0;
  int target_height = 0;

  bool operator==(const WallpaperKey&) const = default;
};

// The key of the file at `source` (symbolic links followed) for a box;
// none when it cannot be looked at.
std::optional<WallpaperKey> wallpaper_key(const std::string& source, int target_width,
                                          int target_height);

// gdk-pixbuf's two layouts of 8-bit pixels, not premultiplied.
enum class PixelFormat : std::uint32_t { Rgb8 = 1, Rgba8 = 2 };

// Pixels as a texture takes them: rows `stride` bytes apart, the last row
// without its padding, as gdk-pixbuf lays them out.
class WallpaperPixels {
 public:
  // Takes a reference to `bytes`.
  WallpaperPixels(int width, int height, int stride, PixelFormat format, GBytes* bytes);
  WallpaperPixels(const WallpaperPixels& other);
  WallpaperPixels& operator=(const WallpaperPixels& other);
  ~WallpaperPixels();

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  PixelFormat format() const { return format_; }
  GBytes* bytes() const { return bytes_; }

 private:
  int width_;
  int height_;
  int stride_;
  PixelFormat format_;
  GBytes* bytes_;
};

// The byte count of such pixels, or none when the layout makes no sense
// (no pixels, a stride shorter than a row, more than `max_pixels`).
std::optional<std::size_t> pixel_byte_count(int width, int height, int stride, PixelFormat format,
                                            std::int64_t max_pixels);

// One file per source and box in `directory`. A missing, stale, truncated
// or foreign file is a miss, never a failure: the caller decodes as before.
class WallpaperCache {
 public:
  explicit WallpaperCache(std::string directory, std::int64_t max_pixels);

  // The cached pixels for `key`, mapped from the file; none on a miss.
  // Opens nothing but a regular file (no link followed, no waiting on a
  // FIFO) of exactly the size its header announces.
  std::optional<WallpaperPixels> load(const WallpaperKey& key) const;

  // Writes the file for `key`: a temporary file beside it, synced, then
  // renamed over it, mode 0600.
  Result<void> store(const WallpaperKey& key, const WallpaperPixels& pixels) const;

  // The file that holds the copy for `key`.
  std::string file_for(const WallpaperKey& key) const;

  // Removes the copies of every wallpaper but `source`: left behind when
  // the configuration names another picture, they would never be read
  // again. The copies of `source` for other monitor sizes stay.
  void forget_other_sources(std::string_view source) const;

 private:
  std::string directory_;
  std::int64_t max_pixels_;
};

// A fitted wallpaper waiting to be written.
struct PendingWallpaper {
  WallpaperKey key;
  WallpaperPixels pixels;
};

// Stores each one; a failure is logged once for all (INFO: a greeter
// without a writable state directory decodes each time, as it always did).
// Once stored, the copies of other wallpapers are removed.
void store_wallpapers(const WallpaperCache& cache, const std::vector<PendingWallpaper>& pending);

}  // namespace orlune::screen
