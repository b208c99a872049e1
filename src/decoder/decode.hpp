#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Which of gdk-pixbuf's formats a picture may be in. Each format is a
// loader, and each loader is code that the picture's bytes reach: users'
// pictures get the few that avatars come in.
class PictureFormats {
 public:
  // Whatever gdk-pixbuf has a loader for: the greeter's own pictures.
  static PictureFormats any() { return PictureFormats(std::nullopt); }
  // These, by gdk-pixbuf's names ("png", "jpeg", "webp").
  static PictureFormats only(std::vector<std::string> names) {
    return PictureFormats(std::move(names));
  }

  bool allows(std::string_view name) const;

 private:
  explicit PictureFormats(std::optional<std::vector<std::string>> names)
      : names_(std::move(names)) {}

  std::optional<std::vector<std::string>> names_;
};

// The name of gdk-pixbuf's format that the picture starting with `head`
// is in, told apart as gdk-pixbuf tells it (GIO's guess of its content
// type, matched against the types of each loader that is not switched off)
// without running any loader. When no loader takes it, the content type
// guessed ("image/webp", "text/plain").
std::expected<std::string, std::string> sniff_picture_format(std::string_view head);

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

// Reads the picture file `file` (at most the limit's bytes), tells its
// format from its first bytes and refuses one that `formats` does not
// allow before any loader sees it, reads the declared dimensions before
// decoding and decodes at the fitted size with that format's loader alone.
// On failure, the reason ("picture format not allowed: tiff", "unknown
// picture format", "picture too large: 20000x20000", a loader's message).
std::expected<DecodedPixbuf, std::string> decode_picture_file(int file, PictureLimits limits,
                                                              PictureFit fit,
                                                              const PictureFormats& formats);

// open_picture, then decode_picture_file in any format: for the greeter's
// own pictures (the wallpaper), never a user's. Touches no widget: safe on
// any thread.
std::expected<DecodedPixbuf, std::string> decode_picture(const std::string& path,
                                                         PictureLimits limits, PictureFit fit);

}  // namespace orlune::decoder
