#pragma once

#include <gtkmm.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "decoder/decode.hpp"
#include "screen/layout.hpp"
#include "screen/monitors.hpp"
#include "screen/wallpaper_cache.hpp"

namespace orlune::screen {

// The wallpaper may be a large photo.
inline constexpr decoder::PictureLimits kWallpaperLimits{.max_file_bytes = 64ll << 20,
                                                         .max_pixels = 64'000'000};

// The picture behind the whole window, on every monitor the window covers:
// each monitor shows the whole picture fitted to it on its own (scaled to
// cover it, cropped around its centre), sharp at its scale. The file is
// decoded once for each distinct monitor size, when the monitors change.
// `path` naming anything but a regular file (after symbolic links) shows no
// wallpaper, in silence; a file refused by the picture limits or failing to
// decode shows none either, with a warning.
//
// With a cache directory, each fitted picture is first looked for there
// (WallpaperCache) and shown from its raw pixels without decoding; one that
// had to be decoded is written there once the frame showing it is painted,
// on a thread of its own. Either way the texture is made the same way from
// the same pixels: a hit looks exactly like a miss.
class Wallpaper : public Gtk::Widget {
 public:
  // `cache_directory` empty: every start decodes.
  Wallpaper(const std::string& path, std::shared_ptr<MonitorLayout> monitors,
            const std::string& cache_directory);
  ~Wallpaper() override;

  // True while there is a picture to show: a regular file that has not
  // failed to decode.
  bool has_picture() const { return !path_.empty(); }
  // The monitors' rectangles it was last laid out for, relative to itself,
  // and the texture drawn in each.
  const std::vector<WallpaperArea>& areas() const { return areas_; }
  const std::vector<Glib::RefPtr<Gdk::Texture>>& textures() const { return shown_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural,
                     int& minimum_baseline, int& natural_baseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  Glib::RefPtr<Gdk::Texture> texture_for(int width, int height);
  bool drawn_with_cairo();
  void draw_with_cairo(GtkSnapshot* snapshot, const Glib::RefPtr<Gdk::Texture>& texture,
                       const WallpaperPixels& pixels, const Rect& area);
  std::optional<WallpaperPixels> decode(int width, int height);
  void store_after_paint(PendingWallpaper decoded);

  // Empty when there is no wallpaper to show.
  std::string path_;
  std::shared_ptr<MonitorLayout> monitors_;
  std::vector<WallpaperArea> areas_;
  std::vector<Glib::RefPtr<Gdk::Texture>> shown_;
  // The pixels behind each texture shown (the same bytes, shared).
  std::vector<WallpaperPixels> shown_pixels_;
  std::map<std::pair<int, int>, Glib::RefPtr<Gdk::Texture>> textures_;
  // The pixels behind each texture, by the same size.
  std::map<std::pair<int, int>, WallpaperPixels> pixels_;
  // With GTK's cairo renderer: each texture's pixels in cairo's own layout,
  // made once. GTK 4.8 converts a texture for cairo at every frame that
  // draws any of it, and a blinking cursor draws a frame 60 times a second.
  struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
  };
  std::map<std::pair<int, int>, std::unique_ptr<cairo_surface_t, SurfaceRelease>> surfaces_;
  std::optional<WallpaperCache> cache_;
  // Decoded pictures not yet written to the cache.
  std::vector<PendingWallpaper> unstored_;
  std::jthread writer_;
};

}  // namespace orlune::screen
