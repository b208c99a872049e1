#include "ui/pictures.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gdk/gdk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <utility>

#include "support/error.hpp"
#include "support/fd.hpp"
#include "support/glib_error.hpp"
#include "support/path.hpp"

namespace orlune::ui {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::string_view kUndecodable = "the picture could not be decoded";

// A texture drawn at a size of its own (see make_sized_paintable).
class SizedPaintable : public Gdk::Paintable, public Glib::Object {
 public:
  static Glib::RefPtr<SizedPaintable> create(const Glib::RefPtr<Gdk::Texture>& texture, int width,
                                             int height, PaintableShape shape) {
    return Glib::make_refptr_for_instance(new SizedPaintable(texture, width, height, shape));
  }

 protected:
  SizedPaintable(const Glib::RefPtr<Gdk::Texture>& texture, int width, int height,
                 PaintableShape shape)
      : Glib::ObjectBase(typeid(SizedPaintable)),
        texture_(texture),
        width_(width),
        height_(height),
        shape_(shape) {}

  void snapshot_vfunc(const Glib::RefPtr<Gdk::Snapshot>& snapshot, double width,
                      double height) override {
    texture_->snapshot(snapshot, width, height);
  }
  int get_intrinsic_width_vfunc() const override { return width_; }
  int get_intrinsic_height_vfunc() const override { return height_; }
  // Without a shape of its own, a picture widget asks for exactly the
  // paintable's size whatever width it is given, instead of growing in
  // height with the width a vertical box hands it.
  double get_intrinsic_aspect_ratio_vfunc() const override {
    return shape_ == PaintableShape::Kept ? static_cast<double>(width_) / height_ : 0.0;
  }
  Flags get_flags_vfunc() const override { return Flags::STATIC_SIZE | Flags::STATIC_CONTENTS; }

 private:
  Glib::RefPtr<Gdk::Texture> texture_;
  int width_;
  int height_;
  PaintableShape shape_;
};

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

class Loader {
 public:
  explicit Loader(SizeCheck& check) : loader_(gdk_pixbuf_loader_new()) {
    g_signal_connect(loader_, "size-prepared", G_CALLBACK(on_size_prepared), &check);
    g_signal_connect(loader_, "area-updated", G_CALLBACK(on_area_updated), &check);
  }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;
  ~Loader() {
    // A loader must be closed even when it failed or was given up on.
    if (!closed_) gdk_pixbuf_loader_close(loader_, nullptr);
    g_object_unref(loader_);
  }

  std::expected<void, std::string> write(const guchar* data, std::size_t size) {
    GError* error = nullptr;
    if (gdk_pixbuf_loader_write(loader_, data, size, &error)) return {};
    return std::unexpected(take_error_text(error, kUndecodable));
  }

  std::expected<void, std::string> close() {
    closed_ = true;
    GError* error = nullptr;
    if (gdk_pixbuf_loader_close(loader_, &error)) return {};
    return std::unexpected(take_error_text(error, kUndecodable));
  }

  GdkPixbuf* pixbuf() const { return gdk_pixbuf_loader_get_pixbuf(loader_); }

 private:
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

}  // namespace

std::expected<DecodedPixbuf, std::string> decode_picture(const std::string& path,
                                                         PictureLimits limits, PictureFit fit) {
  if (path.empty() || holds_nul(path)) {
    return std::unexpected("not a regular file");
  }
  // Non-blocking: opening a FIFO for reading would otherwise wait for a
  // writer that never comes. Regular files ignore the flag.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return std::unexpected(os_error_text(errno));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(status.st_mode)) return std::unexpected("not a regular file");
  if (status.st_size == 0) return std::unexpected("empty file");
  if (status.st_size > limits.max_file_bytes) {
    return std::unexpected(fmt::format("picture file too large: {} bytes", status.st_size));
  }

  SizeCheck check{.limits = limits, .fit = fit, .refusal = {}};
  Loader loader(check);
  std::vector<guchar> chunk(kReadChunk);
  std::int64_t total = 0;
  while (true) {
    const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) break;
    // The file may have grown since it was measured.
    total += got;
    if (total > limits.max_file_bytes) {
      return std::unexpected(
          fmt::format("picture file too large: more than {} bytes", limits.max_file_bytes));
    }
    auto written = loader.write(chunk.data(), static_cast<std::size_t>(got));
    if (!check.refusal.empty()) return std::unexpected(check.refusal);
    if (!written) return std::unexpected(written.error());
  }
  auto closed = loader.close();
  if (!check.refusal.empty()) return std::unexpected(check.refusal);
  if (!closed) return std::unexpected(closed.error());
  GdkPixbuf* pixbuf = loader.pixbuf();
  if (pixbuf == nullptr) return std::unexpected(std::string(kUndecodable));
  const int height = gdk_pixbuf_get_height(pixbuf);
  if (!check.scaled_by_loader && check.rows_seen < height) {
    // The loaders fill what never arrived with nothing and call it done.
    return std::unexpected(
        fmt::format("the picture is truncated: {} of {} rows", check.rows_seen, height));
  }
  DecodedPixbuf result = fitted(pixbuf, fit);
  if (!result) return std::unexpected("out of memory while scaling the picture");
  return result;
}

namespace {

struct DecodeJob {
  std::string path;
  PictureLimits limits;
  PictureFit fit;
  std::function<void(DecodedTexture)> done;
};

void decode_job_in_thread(GTask* task, gpointer, gpointer task_data, GCancellable*) {
  const auto* job = static_cast<const DecodeJob*>(task_data);
  auto decoded = decode_picture(job->path, job->limits, job->fit);
  if (decoded) {
    g_task_return_pointer(task, decoded->release(), g_object_unref);
  } else {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", decoded.error().c_str());
  }
}

void decode_job_done(GObject*, GAsyncResult* result, gpointer) {
  GTask* task = G_TASK(result);
  auto* job = static_cast<DecodeJob*>(g_task_get_task_data(task));
  GError* error = nullptr;
  auto* pixbuf = static_cast<GdkPixbuf*>(g_task_propagate_pointer(task, &error));
  if (pixbuf == nullptr) {
    job->done(std::unexpected(take_error_text(error, kUndecodable)));
    return;
  }
  auto texture = Glib::wrap(gdk_texture_new_for_pixbuf(pixbuf));
  g_object_unref(pixbuf);
  job->done(std::move(texture));
}

}  // namespace

void decode_picture_async(std::string path, PictureLimits limits, PictureFit fit,
                          std::function<void(DecodedTexture)> done) {
  GTask* task = g_task_new(nullptr, nullptr, decode_job_done, nullptr);
  g_task_set_task_data(task, new DecodeJob{std::move(path), limits, fit, std::move(done)},
                       [](gpointer job) { delete static_cast<DecodeJob*>(job); });
  g_task_run_in_thread(task, decode_job_in_thread);
  g_object_unref(task);
}

Glib::RefPtr<Gdk::Paintable> make_sized_paintable(const Glib::RefPtr<Gdk::Texture>& texture,
                                                  int width, int height, PaintableShape shape) {
  return SizedPaintable::create(texture, width, height, shape);
}

}  // namespace orlune::ui
