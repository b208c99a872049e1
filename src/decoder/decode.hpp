#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "support/fd.hpp"

// Opening, checking and decoding picture files within limits, with
// gdk-pixbuf alone: the greeter decodes its own pictures (the wallpaper)
// with these, and the picture decoder the pictures that users control.
// Nothing here may block on a special file, read without bound or decode a
// picture whose declared size would take the machine's memory.
namespace orlune::decoder {

struct PictureLimits {
  std::int64_t max_file_bytes = 0;
  std::int64_t max_pixels = 0;
};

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

// Opens `path` (following symbolic links) for reading if it is a regular
// file, never opening anything else: opening a device or a FIFO can block
// or have effects of its own. On failure, the reason ("not a regular file",
// the system's words).
std::expected<UniqueFd, std::string> open_regular_file(const std::string& path);

// Checks that the open file is not empty and within the limits: the reason
// ("empty file", "picture file too large: 9437300 bytes") when it is not.
std::expected<void, std::string> check_picture_size(int file, PictureLimits limits);

// open_regular_file, then check_picture_size.
std::expected<UniqueFd, std::string> open_picture(const std::string& path, PictureLimits limits);

// Reads the picture file `file` (at most the limit's bytes), reads the
// declared dimensions before decoding and decodes at the fitted size. On
// failure, the reason ("picture too large: 20000x20000", a loader's message).
std::expected<DecodedPixbuf, std::string> decode_picture_file(int file, PictureLimits limits,
                                                              PictureFit fit);

// open_picture, then decode_picture_file. Touches no widget: safe on any
// thread.
std::expected<DecodedPixbuf, std::string> decode_picture(const std::string& path,
                                                         PictureLimits limits, PictureFit fit);

}  // namespace orlune::decoder
