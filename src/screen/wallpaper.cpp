#include "screen/wallpaper.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "screen/first_frame.hpp"
#include "support/log.hpp"
#include "support/path.hpp"

namespace orlune::screen {

namespace {

constexpr std::string_view kLogTarget = "orlune_greeter::screen::wallpaper";

bool is_regular_file_path(const std::string& path) {
  if (path.empty() || holds_nul(path)) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::status(path, error));
}

// The one way a texture is made, from decoded pixels and cached ones alike:
// as gdk_texture_new_for_pixbuf makes it.
Glib::RefPtr<Gdk::Texture> texture_from(const WallpaperPixels& pixels) {
  const GdkMemoryFormat format =
      pixels.format() == PixelFormat::Rgba8 ? GDK_MEMORY_R8G8B8A8 : GDK_MEMORY_R8G8B8;
  return Glib::wrap(gdk_memory_texture_new(pixels.width(), pixels.height(), format, pixels.bytes(),
                                           static_cast<gsize>(pixels.stride())));
}

// gdk-pixbuf's pixels are always 8 bits a sample, three or four samples.
WallpaperPixels pixels_of(GdkPixbuf* pixbuf) {
  GBytes* bytes = gdk_pixbuf_read_pixel_bytes(pixbuf);
  WallpaperPixels pixels(
      gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), gdk_pixbuf_get_rowstride(pixbuf),
      gdk_pixbuf_get_has_alpha(pixbuf) ? PixelFormat::Rgba8 : PixelFormat::Rgb8, bytes);
  g_bytes_unref(bytes);
  return pixels;
}

#if defined(__x86_64__)
// Copies the row's pixels four at a time while 16 bytes can be read, and
// returns how many it copied.
__attribute__((target("ssse3"))) int copy_opaque_row_ssse3(const std::uint8_t* from,
                                                           unsigned char* to, int width) {
  // Byte i of the result is byte kOrder[i] of the 12 read; -1 gives 0,
  // which the alpha mask then fills.
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  int x = 0;
  // 16 bytes are read for 12: the step stops while 4 more lie in the row.
  for (; x + 5 < width; x += 4) {
    const __m128i read = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * x));
    const __m128i words = _mm_or_si128(_mm_shuffle_epi8(read, order), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * x), words);
  }
  return x;
}
#endif

// One row of opaque pixels (R, G, B bytes) in cairo's own layout:
// native-endian words 0xffRRGGBB, the words GTK's general conversion writes
// for them. Four bytes are read for each pixel's three: the last pixel of a
// row is copied on its own, so that no read passes the row's end.
void copy_opaque_row(const std::uint8_t* from, unsigned char* to, int width) {
  int x = 0;
#if defined(__x86_64__)
  // With SSSE3, four pixels a step: a byte shuffle puts them in place.
  if (__builtin_cpu_supports("ssse3")) x = copy_opaque_row_ssse3(from, to, width);
#endif
  for (; x + 1 < width; ++x) {
    std::uint32_t read;
    std::memcpy(&read, from + 3 * x, sizeof read);
    const std::uint32_t word = 0xff000000u | (__builtin_bswap32(read) >> 8);
    std::memcpy(to + 4 * x, &word, sizeof word);
  }
  if (x < width) {
    const std::uint8_t* last = from + 3 * x;
    const std::uint32_t word = 0xff000000u | std::uint32_t{last[0]} << 16 |
                               std::uint32_t{last[1]} << 8 | std::uint32_t{last[2]};
    std::memcpy(to + 4 * x, &word, sizeof word);
  }
}

// Opaque pixels for cairo, at a fraction of the cost of GTK's conversion:
// it is a full screen of pixels before the first frame.
void copy_opaque_for_cairo(const WallpaperPixels& pixels, unsigned char* data, int stride) {
  const auto* source = static_cast<const std::uint8_t*>(g_bytes_get_data(pixels.bytes(), nullptr));
  for (int y = 0; y < pixels.height(); ++y) {
    copy_opaque_row(source + static_cast<std::size_t>(y) * pixels.stride(),
                    data + static_cast<std::size_t>(y) * stride, pixels.width());
  }
}

}  // namespace

Wallpaper::Wallpaper(const std::string& path, std::shared_ptr<MonitorLayout> monitors,
                     const std::string& cache_directory)
    : Glib::ObjectBase("OrluneWallpaper"),
      // A missing wallpaper, or a path that names no regular file, is a
      // configuration choice and passes in silence.
      path_(is_regular_file_path(path) ? path : std::string()),
      monitors_(std::move(monitors)) {
  if (!cache_directory.empty()) cache_.emplace(cache_directory, kWallpaperLimits.max_pixels);
  // Pictures and their sizes follow the monitors.
  monitors_->signal_changed().connect(sigc::mem_fun(*this, &Wallpaper::queue_resize));
}

// Waits for a cache file being written: at most one picture's worth.
Wallpaper::~Wallpaper() = default;

Gtk::SizeRequestMode Wallpaper::get_request_mode_vfunc() const {
  return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

// A wallpaper asks for no more room than the smallest monitor offers, so
// that it never makes the window larger than the monitor it is shown on,
// and no less, so that a window the compositor does not make full screen
// still fills the screen.
void Wallpaper::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                              int& minimum_baseline, int& natural_baseline) const {
  minimum_baseline = natural_baseline = -1;
  minimum = natural = 0;
  if (path_.empty() || monitors_->monitors().empty()) return;
  int smallest = std::numeric_limits<int>::max();
  for (const MonitorGeometry& monitor : monitors_->monitors()) {
    smallest =
        std::min(smallest, orientation == Gtk::Orientation::HORIZONTAL ? monitor.area.width
                                                                       : monitor.area.height);
  }
  minimum = natural = smallest;
}

void Wallpaper::size_allocate_vfunc(int width, int height, int) {
  const int scale = std::max(1, get_scale_factor());
  areas_ = monitors_->layout_for({width, height}, scale).wallpapers;
  shown_.clear();
  shown_pixels_.clear();
  if (path_.empty()) return;
  std::map<std::pair<int, int>, Glib::RefPtr<Gdk::Texture>> used;
  std::map<std::pair<int, int>, WallpaperPixels> used_pixels;
  for (const WallpaperArea& area : areas_) {
    // Sharp on the monitor, and on a window whose buffer has a larger scale.
    const int device_scale = std::max(area.scale, scale);
    const std::pair size{area.area.width * device_scale, area.area.height * device_scale};
    auto texture = texture_for(size.first, size.second);
    if (path_.empty()) {
      shown_.clear();
      shown_pixels_.clear();
      return;
    }
    used.emplace(size, texture);
    used_pixels.emplace(size, pixels_.at(size));
    shown_.push_back(texture);
    shown_pixels_.push_back(pixels_.at(size));
  }
  // Only the sizes on screen stay decoded.
  textures_ = std::move(used);
  pixels_ = std::move(used_pixels);
  // Surfaces are by the texture's own size, which a picture smaller than
  // its monitor keeps.
  std::erase_if(surfaces_, [this](const auto& entry) {
    return std::none_of(shown_.begin(), shown_.end(), [&](const auto& texture) {
      return std::pair{texture->get_width(), texture->get_height()} == entry.first;
    });
  });
}

Glib::RefPtr<Gdk::Texture> Wallpaper::texture_for(int width, int height) {
  if (auto found = textures_.find({width, height}); found != textures_.end()) {
    return found->second;
  }
  // The source is looked at before it is decoded: a file changed meanwhile
  // is cached under its old key, which the next start does not match.
  const std::optional<WallpaperKey> key =
      cache_ ? wallpaper_key(path_, width, height) : std::nullopt;
  std::optional<WallpaperPixels> pixels = key ? cache_->load(*key) : std::nullopt;
  if (pixels) {
    log::emit(
        log::Level::Debug, kLogTarget, "wallpaper from its cached copy",
        {log::bare("width", std::to_string(width)), log::bare("height", std::to_string(height))});
  } else {
    pixels = decode(width, height);
    if (!pixels) return {};
    if (key) store_after_paint({*key, *pixels});
  }
  auto texture = texture_from(*pixels);
  textures_.emplace(std::pair{width, height}, texture);
  pixels_.insert_or_assign(std::pair{width, height}, std::move(*pixels));
  return texture;
}

std::optional<WallpaperPixels> Wallpaper::decode(int width, int height) {
  // Decoded here, before the frame that shows it: the wallpaper is root's
  // file and part of the first sight of the screen, and the limits bound
  // the wait. A picture larger than the monitor is scaled while decoding so
  // that it just covers the monitor, and cropped around its centre.
  auto decoded =
      decoder::decode_picture(path_, kWallpaperLimits, {.width = width, .height = height});
  if (!decoded) {
    log::warn(kLogTarget, "wallpaper could not be loaded",
              {log::outside("error", decoded.error()), log::outside("path", path_)});
    path_.clear();
    textures_.clear();
    pixels_.clear();
    return std::nullopt;
  }
  return pixels_of(decoded->get());
}

// Written once the frame that shows it is painted, so that the writing
// takes nothing from it, and off the main thread: a 4K picture is tens of
// megabytes to write and sync.
void Wallpaper::store_after_paint(PendingWallpaper decoded) {
  const bool waiting = !unstored_.empty();
  unstored_.push_back(std::move(decoded));
  if (waiting) return;
  after_next_paint(*this, [this] {
    writer_ = std::jthread([cache = *cache_, pending = std::exchange(unstored_, {})] {
      store_wallpapers(cache, pending);
    });
  });
}

void Wallpaper::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const bool cairo = drawn_with_cairo();
  for (std::size_t index = 0; index < shown_.size() && index < areas_.size(); ++index) {
    const Rect& area = areas_[index].area;
    if (cairo) {
      draw_with_cairo(snapshot->gobj(), shown_[index], shown_pixels_[index], area);
    } else {
      snapshot->append_texture(shown_[index],
                               Gdk::Rectangle(area.x, area.y, area.width, area.height));
    }
  }
}

bool Wallpaper::drawn_with_cairo() {
  GtkNative* native = gtk_widget_get_native(gobj());
  GskRenderer* renderer = native != nullptr ? gtk_native_get_renderer(native) : nullptr;
  return renderer != nullptr && GSK_IS_CAIRO_RENDERER(renderer);
}

// Draws as GTK draws a texture node with cairo, from pixels converted once.
// The cairo node keeps its drawing while the wallpaper is not redrawn, so a
// frame that redraws a cursor only composites the pixels under it.
void Wallpaper::draw_with_cairo(GtkSnapshot* snapshot, const Glib::RefPtr<Gdk::Texture>& texture,
                                const WallpaperPixels& pixels, const Rect& area) {
  const int width = texture->get_width();
  const int height = texture->get_height();
  auto& surface = surfaces_[{width, height}];
  if (!surface) {
    surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (pixels.format() == PixelFormat::Rgb8) {
      copy_opaque_for_cairo(pixels, data, stride);
    } else {
      // Premultiplied as GTK rounds it.
      gdk_texture_download(texture->gobj(), data, static_cast<gsize>(stride));
    }
    cairo_surface_mark_dirty(surface.get());
  }
  const graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(static_cast<float>(area.x), static_cast<float>(area.y),
                         static_cast<float>(area.width), static_cast<float>(area.height));
  cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface.get());
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_matrix_t matrix;
  cairo_matrix_init_scale(&matrix, width / bounds.size.width, height / bounds.size.height);
  cairo_matrix_translate(&matrix, -bounds.origin.x, -bounds.origin.y);
  cairo_pattern_set_matrix(pattern, &matrix);
  cairo_set_source(cr, pattern);
  cairo_rectangle(cr, bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
  cairo_fill(cr);
  cairo_pattern_destroy(pattern);
  cairo_destroy(cr);
}

}  // namespace orlune::screen
