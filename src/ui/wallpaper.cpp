#include "ui/wallpaper.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "support/log.hpp"
#include "support/path.hpp"
#include "ui/pictures.hpp"

namespace orlune::ui {

namespace {

bool is_regular_file_path(const std::string& path) {
  if (path.empty() || holds_nul(path)) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::status(path, error));
}

// The largest monitor GDK knows, in device pixels, and its scale.
struct Screen {
  int width = 0;
  int height = 0;
  int scale = 1;
};

std::optional<Screen> largest_monitor() {
  auto display = Gdk::Display::get_default();
  if (!display) return std::nullopt;
  auto monitors = display->get_monitors();
  std::optional<Screen> largest;
  for (guint index = 0; index < monitors->get_n_items(); ++index) {
    auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(index));
    if (!monitor) continue;
    Gdk::Rectangle geometry;
    monitor->get_geometry(geometry);
    const int scale = std::max(1, monitor->get_scale_factor());
    const Screen screen{geometry.get_width() * scale, geometry.get_height() * scale, scale};
    if (!largest || static_cast<long>(screen.width) * screen.height >
                        static_cast<long>(largest->width) * largest->height) {
      largest = screen;
    }
  }
  return largest;
}

// Logical pixels for `device` pixels at `scale`, never 0.
int logical_size(int device, int scale) { return std::max(1, (device + scale - 1) / scale); }

// Covers the whole window and never lets it shrink below the picture.
Gtk::Picture* covering(Gtk::Picture* picture) {
  picture->set_can_shrink(false);
  picture->set_content_fit(Gtk::ContentFit::COVER);
  return picture;
}

Gtk::Picture* decoded_wallpaper(const std::string& path) {
  // Decoded here, before the first frame: the wallpaper is root's file and
  // part of the first sight of the screen, and the limits bound the wait.
  // A picture larger than the screen is decoded at the size it is shown:
  // scaled while decoding so that it just covers the screen, then cropped
  // around its centre, which is what a full-screen cover fit shows of it.
  // Its size is then never larger than the screen at any scale (the
  // wallpaper cannot shrink, so its size is the window's least size).
  const Screen screen = largest_monitor().value_or(Screen{});
  auto decoded = decode_picture(path, kWallpaperLimits,
                                PictureFit{.width = screen.width, .height = screen.height});
  if (!decoded) {
    log::warn("orlune_greeter::ui::login", "wallpaper could not be loaded",
              {log::bare("error", decoded.error()), log::bare("path", printable_path(path))});
    return Gtk::make_managed<Gtk::Picture>();
  }
  auto texture = Glib::wrap(gdk_texture_new_for_pixbuf(decoded->get()));
  // The texture's pixels map one to one onto the device's.
  return Gtk::make_managed<Gtk::Picture>(
      make_sized_paintable(texture, logical_size(texture->get_width(), screen.scale),
                           logical_size(texture->get_height(), screen.scale)));
}

}  // namespace

Gtk::Picture* make_wallpaper_picture(const std::string& path) {
  // A missing wallpaper, or a path that names no regular file, is a
  // configuration choice and passes in silence.
  if (!is_regular_file_path(path)) return covering(Gtk::make_managed<Gtk::Picture>());
  return covering(decoded_wallpaper(path));
}

}  // namespace orlune::ui
