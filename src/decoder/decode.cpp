#include "decoder/decode.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace orlune::decoder {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// What the format is told from: GIO's content type rules look no further.
constexpr std::size_t kSniffBytes = 4096;

// The size that covers the fit's box, when it differs from the picture's.
std::optional<std::pair<int, int>> covering_size(int width, int height, PictureFit fit) {
  if (fit.width <= 0 || fit.height <= 0) return std::nullopt;
  double scale =
      std::max(static_cast<double>(fit.width) / width, static_cast<double>(fit.height) / height);
  if (!fit.enlarge) scale = std::min(scale, 1.0);
  if (scale == 1.0) return std::nullopt;
  // One side meets the box exactly and the other covers it.
  return std::pair{std::max(1, static_cast<int>(std::lround(width * scale))),
                   std::max(1, static_cast<int>(std::lround(height * scale)))};
}

// What the loader's signals learn and decide.
struct SizeCheck {
  PictureLimits limits;
  PictureFit fit;
  std::string refusal;
  bool scaled_by_loader = false;
  int rows_seen = 0;
};

// Loaders that decode at a smaller size for less work. Every other loader
// decodes the whole picture anyway and scales it afterwards, so it might as
// well report its rows, which tells a truncated file from a whole one.
bool scales_while_decoding(GdkPixbufLoader* loader) {
  GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
  if (format == nullptr) return false;
  gchar* name = gdk_pixbuf_format_get_name(format);
  const bool scales = g_strcmp0(name, "jpeg") == 0 || g_strcmp0(name, "svg") == 0;
  g_free(name);
  return scales;
}

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  if (width <= 0 || height <= 0 ||
      static_cast<std::int64_t>(width) * height > check->limits.max_pixels) {
    check->refusal = fmt::format("picture too large: {}x{}", width, height);
    // A size of 0 x 0 makes the loaders stop before they allocate anything.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  if (!scales_while_decoding(loader)) return;
  if (auto size = covering_size(width, height, check->fit)) {
    check->scaled_by_loader = true;
    gdk_pixbuf_loader_set_size(loader, size->first, size->second);
  }
}

void on_area_updated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  check->rows_seen = std::max(check->rows_seen, y + height);
}

// The loader of one format, chosen by name: gdk-pixbuf's own choice from
// the first bytes could fall on a format that is not allowed.
class Loader {
 public:
  Loader(SizeCheck& check, const std::string& format)
      : loader_(gdk_pixbuf_loader_new_with_type(format.c_str(), nullptr)) {
    if (loader_ == nullptr) return;
    g_signal_connect(loader_, "size-prepared", G_CALLBACK(on_size_prepared), &check);
    g_signal_connect(loader_, "area-updated", G_CALLBACK(on_area_updated), &check);
  }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;
  ~Loader() {
    if (loader_ == nullptr) return;
    // A loader must be closed even when it failed or was given up on.
    if (!closed_) gdk_pixbuf_loader_close(loader_, nullptr);
    g_object_unref(loader_);
  }

  // False when gdk-pixbuf has no loader for the format.
  explicit operator bool() const { return loader_ != nullptr; }

  std::expected<void, std::string> write(std::string_view bytes) {
    GError* error = nullptr;
    if (gdk_pixbuf_loader_write(loader_, reinterpret_cast<const guchar*>(bytes.data()),
                                bytes.size(), &error)) {
      return {};
    }
    return std::unexpected(take_message(error));
  }

  std::expected<void, std::string> close() {
    closed_ = true;
    GError* error = nullptr;
    if (gdk_pixbuf_loader_close(loader_, &error)) return {};
    return std::unexpected(take_message(error));
  }

  GdkPixbuf* pixbuf() const { return gdk_pixbuf_loader_get_pixbuf(loader_); }

 private:
  static std::string take_message(GError* error) {
    std::string message = error != nullptr ? error->message : "the picture could not be decoded";
    g_clear_error(&error);
    return message;
  }

  GdkPixbufLoader* loader_;
  bool closed_ = false;
};

// The picture as the fit's box shows it: cropped around its centre to the
// box's shape (what a cover fit shows of it), then scaled to the box when it
// is larger (or smaller, with `enlarge`). A new pixbuf of its own: a
// sub-pixbuf would keep the whole decode alive.
DecodedPixbuf fitted(GdkPixbuf* pixbuf, PictureFit fit) {
  if (fit.width <= 0 || fit.height <= 0) return DecodedPixbuf(GDK_PIXBUF(g_object_ref(pixbuf)));
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const double shape = static_cast<double>(fit.width) / fit.height;
  const int kept_width = std::clamp(static_cast<int>(std::lround(height * shape)), 1, width);
  const int kept_height = std::clamp(static_cast<int>(std::lround(width / shape)), 1, height);
  GdkPixbuf* region = gdk_pixbuf_new_subpixbuf(pixbuf, (width - kept_width) / 2,
                                               (height - kept_height) / 2, kept_width, kept_height);
  const bool rescale = kept_width > fit.width || kept_height > fit.height ||
                       (fit.enlarge && (kept_width != fit.width || kept_height != fit.height));
  DecodedPixbuf result(
      rescale ? gdk_pixbuf_scale_simple(region, fit.width, fit.height, GDK_INTERP_BILINEAR)
              : gdk_pixbuf_copy(region));
  g_object_unref(region);
  return result;
}

// Reads a picture file chunk by chunk, never more than its limit in all:
// the file may have grown since it was measured.
class ChunkReader {
 public:
  ChunkReader(int file, std::int64_t max_bytes)
      : file_(file), max_bytes_(max_bytes), chunk_(kReadChunk) {}

  // The next chunk; empty at the end of the file.
  std::expected<std::string_view, std::string> next() {
    for (;;) {
      const ssize_t got = ::read(file_, chunk_.data(), chunk_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(os_error_text(errno));
      total_ += got;
      if (total_ > max_bytes_) {
        return std::unexpected(
            fmt::format("picture file too large: more than {} bytes", max_bytes_));
      }
      return std::string_view(chunk_.data(), static_cast<std::size_t>(got));
    }
  }

  // The file's first `wanted` bytes, or all of a shorter file.
  std::expected<std::string, std::string> head(std::size_t wanted) {
    std::string bytes;
    while (bytes.size() < wanted) {
      auto chunk = next();
      if (!chunk) return std::unexpected(std::move(chunk.error()));
      if (chunk->empty()) break;
      bytes += *chunk;
    }
    return bytes;
  }

 private:
  int file_;
  std::int64_t max_bytes_;
  std::vector<char> chunk_;
  std::int64_t total_ = 0;
};

// The format of the picture that starts with `head`, when it is one that
// `formats` allows; else why not.
std::expected<std::string, std::string> allowed_format(std::string_view head,
                                                       const PictureFormats& formats) {
  auto format = sniff_picture_format(head);
  if (!format) return std::unexpected("unknown picture format: " + format.error());
  if (!formats.allows(*format)) return std::unexpected("picture format not allowed: " + *format);
  return format;
}

// The loader's picture once every byte has gone in, checked for what the
// loaders let pass: a refused size, a truncated file.
std::expected<DecodedPixbuf, std::string> finish_decoding(Loader& loader, const SizeCheck& check) {
  auto closed = loader.close();
  if (!check.refusal.empty()) return std::unexpected(check.refusal);
  if (!closed) return std::unexpected(closed.error());
  GdkPixbuf* pixbuf = loader.pixbuf();
  if (pixbuf == nullptr) return std::unexpected("the picture could not be decoded");
  const int height = gdk_pixbuf_get_height(pixbuf);
  if (!check.scaled_by_loader && check.rows_seen < height) {
    // The loaders fill what never arrived with nothing and call it done.
    return std::unexpected(
        fmt::format("the picture is truncated: {} of {} rows", check.rows_seen, height));
  }
  DecodedPixbuf result = fitted(pixbuf, check.fit);
  if (!result) return std::unexpected("out of memory while scaling the picture");
  return result;
}

}  // namespace

std::expected<UniqueFd, std::string> open_regular_file(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    return std::unexpected("not a regular file");
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(status.st_mode)) return std::unexpected("not a regular file");
  // Non-blocking: the path may have become a FIFO since, and opening one
  // for reading would wait for a writer that never comes. Regular files
  // ignore the flag.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return std::unexpected(os_error_text(errno));
  if (::fstat(file.get(), &status) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(status.st_mode)) return std::unexpected("not a regular file");
  return file;
}

std::expected<void, std::string> check_picture_size(int file, PictureLimits limits) {
  struct stat status {};
  if (::fstat(file, &status) != 0) return std::unexpected(os_error_text(errno));
  if (status.st_size == 0) return std::unexpected("empty file");
  if (status.st_size > limits.max_file_bytes) {
    return std::unexpected(fmt::format("picture file too large: {} bytes", status.st_size));
  }
  return {};
}

std::expected<UniqueFd, std::string> open_picture(const std::string& path, PictureLimits limits) {
  auto file = open_regular_file(path);
  if (!file) return file;
  if (auto checked = check_picture_size(file->get(), limits); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return file;
}

bool PictureFormats::allows(std::string_view name) const {
  return !names_ || std::ranges::find(*names_, name) != names_->end();
}

std::expected<std::string, std::string> sniff_picture_format(std::string_view head) {
  gchar* guessed = g_content_type_guess(nullptr, reinterpret_cast<const guchar*>(head.data()),
                                        head.size(), nullptr);
  std::optional<std::string> found;
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* item = formats; item != nullptr && !found; item = item->next) {
    auto* format = static_cast<GdkPixbufFormat*>(item->data);
    if (gdk_pixbuf_format_is_disabled(format)) continue;
    gchar** mime_types = gdk_pixbuf_format_get_mime_types(format);
    for (gchar** mime_type = mime_types; *mime_type != nullptr && !found; ++mime_type) {
      gchar* type = g_content_type_from_mime_type(*mime_type);
      if (type != nullptr && g_content_type_equals(type, guessed)) {
        gchar* name = gdk_pixbuf_format_get_name(format);
        found = name;
        g_free(name);
      }
      g_free(type);
    }
    g_strfreev(mime_types);
  }
  g_slist_free(formats);
  std::expected<std::string, std::string> result =
      found ? std::expected<std::string, std::string>(std::move(*found))
            : std::unexpected(std::string(guessed));
  g_free(guessed);
  return result;
}

std::expected<DecodedPixbuf, std::string> decode_picture_file(int file, PictureLimits limits,
                                                              PictureFit fit,
                                                              const PictureFormats& formats) {
  ChunkReader reader(file, limits.max_file_bytes);
  auto head = reader.head(kSniffBytes);
  if (!head) return std::unexpected(std::move(head.error()));
  // Told from the first bytes before any loader has seen one.
  auto format = allowed_format(*head, formats);
  if (!format) return std::unexpected(std::move(format.error()));
  SizeCheck check{.limits = limits, .fit = fit, .refusal = {}};
  Loader loader(check, *format);
  if (!loader) return std::unexpected("no loader for picture format " + *format);
  std::expected<std::string_view, std::string> chunk = std::string_view(*head);
  while (chunk && !chunk->empty()) {
    auto written = loader.write(*chunk);
    if (!check.refusal.empty()) return std::unexpected(check.refusal);
    if (!written) return std::unexpected(written.error());
    chunk = reader.next();
  }
  if (!chunk) return std::unexpected(std::move(chunk.error()));
  return finish_decoding(loader, check);
}

std::expected<DecodedPixbuf, std::string> decode_picture(const std::string& path,
                                                         PictureLimits limits, PictureFit fit) {
  auto file = open_picture(path, limits);
  if (!file) return std::unexpected(std::move(file.error()));
  return decode_picture_file(file->get(), limits, fit, PictureFormats::any());
}

}  // namespace orlune::decoder
