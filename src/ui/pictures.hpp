#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtkmm.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

// Opening, checking and decoding picture files: users' pictures and the
// wallpaper. Both come from files that someone else controls, so nothing
// here may block on a special file, read without bound or decode a picture
// whose declared size would take the machine's memory.
namespace orlune::ui {

struct PictureLimits {
  std::int64_t max_file_bytes = 0;
  std::int64_t max_pixels = 0;
};

// A user's picture is small by nature; the wallpaper may be a large photo.
inline constexpr PictureLimits kAvatarLimits{.max_file_bytes = 8ll << 20, .max_pixels = 64'000'000};
inline constexpr PictureLimits kWallpaperLimits{.max_file_bytes = 64ll << 20,
                                                .max_pixels = 64'000'000};

// The box a picture is decoded for, in device pixels: cropped around its
// centre to the box's shape, which is what a cover fit shows of it, and
// reduced to the box while decoding when larger. A picture smaller than the
// box is enlarged only when `enlarge` is set; a box of 0 x 0 keeps the
// picture as it is.
struct PictureFit {
  int width = 0;
  int height = 0;
  bool enlarge = false;
};

struct PixbufRelease {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using DecodedPixbuf = std::unique_ptr<GdkPixbuf, PixbufRelease>;

// Opens `path` (following symbolic links) without ever blocking, checks it
// is a regular file within the limits, reads the declared dimensions before
// decoding, and decodes at the fitted size. On failure, the reason as text
// ("not a regular file", "picture too large: 20000x20000", a loader's
// message). Touches no widget: safe on any thread.
std::expected<DecodedPixbuf, std::string> decode_picture(const std::string& path,
                                                         PictureLimits limits, PictureFit fit);

using DecodedTexture = std::expected<Glib::RefPtr<Gdk::Texture>, std::string>;

// decode_picture on a worker thread; `done` runs later on the main thread
// (the thread-default main context of the caller) with the texture.
void decode_picture_async(std::string path, PictureLimits limits, PictureFit fit,
                          std::function<void(DecodedTexture)> done);

// How a window decodes its users' pictures: decode_picture_async, unless
// told otherwise.
using PictureDecoder = std::function<void(std::string path, PictureLimits limits, PictureFit fit,
                                          std::function<void(DecodedTexture)> done)>;

// A paintable that draws `texture` at a size of its own: `width` x `height`
// in the widget's logical pixels. A texture's natural size is its pixel
// count, which on a scaled monitor is twice what it should take on screen;
// this lets a picture decoded for the device pixels stay sharp and still
// ask for no more room than it is meant to fill.
//
// With PaintableShape::Kept it keeps its aspect ratio, so a picture widget
// can fit it to any size (cover, contain); with PaintableShape::Fixed it has
// none, so a picture widget asks for exactly width x height whatever room a
// box offers it, and draws it filling its allocation.
enum class PaintableShape { Kept, Fixed };
Glib::RefPtr<Gdk::Paintable> make_sized_paintable(const Glib::RefPtr<Gdk::Texture>& texture,
                                                  int width, int height,
                                                  PaintableShape shape = PaintableShape::Kept);

}  // namespace orlune::ui
