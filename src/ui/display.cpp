#include "ui/display.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "support/log.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

namespace {

constexpr std::string_view kLogTarget = "orlune_greeter::ui::login";
constexpr const char* kFallbackClass = "avatar-fallback";

// A head and shoulders in the theme's text colour.
constexpr std::string_view kDefaultAvatarSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
    "viewBox=\"0 0 256 256\">\n"
    "  <g fill=\"#dfe5ea\">\n"
    "    <circle cx=\"128\" cy=\"94\" r=\"46\"/>\n"
    "    <path d=\"M40 226c0-49.7 39.4-82 88-82s88 32.3 88 82a6 6 0 0 1-6 6H46a6 6 0 0 "
    "1-6-6Z\"/>\n"
    "  </g>\n"
    "</svg>\n";
static_assert(kDefaultAvatarSvg.size() == 252);

bool is_regular_file_path(const std::string& path) {
  // The file system would silently cut the path at a NUL byte and look at
  // another file.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::status(path, error));
}

// The path as it reads on screen: invalid UTF-8 shown as U+FFFD.
std::string displayed_path(const std::string& path) {
  gchar* valid = g_utf8_make_valid(path.data(), static_cast<gssize>(path.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

struct PixelSize {
  int width = 0;
  int height = 0;
};

// The largest monitor GDK knows, when every monitor has scale 1 (on scaled
// displays the file is shown as it is).
std::optional<PixelSize> largest_unscaled_monitor() {
  auto display = Gdk::Display::get_default();
  if (!display) return std::nullopt;
  auto monitors = display->get_monitors();
  std::optional<PixelSize> largest;
  for (guint index = 0; index < monitors->get_n_items(); ++index) {
    auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(index));
    if (!monitor) continue;
    if (monitor->get_scale_factor() != 1) return std::nullopt;
    Gdk::Rectangle geometry;
    monitor->get_geometry(geometry);
    if (!largest || geometry.get_width() * geometry.get_height() >
                        largest->width * largest->height) {
      largest = PixelSize{geometry.get_width(), geometry.get_height()};
    }
  }
  return largest;
}

// A wallpaper larger than the screen, decoded at the size it is shown: scaled
// while decoding (the JPEG decoder skips the detail it would throw away) so
// that it just covers the screen, then cropped to the screen around its
// centre, which is what a full-screen cover fit shows of the whole picture.
// This saves most of the decoding time and memory of a 4K picture on a
// smaller screen, and keeps the picture's natural size, which the window
// cannot shrink below, from making the window larger than the screen. Null
// when the picture is not larger than the screen or cannot be read here.
Glib::RefPtr<Gdk::Texture> decode_wallpaper_for_screen(const std::string& path,
                                                       PixelSize screen) {
  int width = 0;
  int height = 0;
  if (gdk_pixbuf_get_file_info(path.c_str(), &width, &height) == nullptr || width <= 0 ||
      height <= 0 || screen.width <= 0 || screen.height <= 0) {
    return {};
  }
  const double scale = std::max(static_cast<double>(screen.width) / width,
                                static_cast<double>(screen.height) / height);
  if (scale >= 1.0) return {};
  const int decoded_width = std::max(screen.width, static_cast<int>(std::ceil(width * scale)));
  const int decoded_height = std::max(screen.height, static_cast<int>(std::ceil(height * scale)));
  try {
    auto pixbuf = Gdk::Pixbuf::create_from_file(path, decoded_width, decoded_height, false);
    auto cropped = Gdk::Pixbuf::create_subpixbuf(
        pixbuf, (pixbuf->get_width() - screen.width) / 2,
        (pixbuf->get_height() - screen.height) / 2, screen.width, screen.height);
    return Gdk::Texture::create_for_pixbuf(cropped);
  } catch (const Glib::Error&) {
    return {};
  }
}

}  // namespace

Gtk::Picture* make_wallpaper_picture(const std::string& path) {
  if (!is_regular_file_path(path)) return Gtk::make_managed<Gtk::Picture>();
  if (auto screen = largest_unscaled_monitor()) {
    if (auto texture = decode_wallpaper_for_screen(path, *screen)) {
      return Gtk::make_managed<Gtk::Picture>(texture);
    }
  }
  return Gtk::make_managed<Gtk::Picture>(path);
}

Glib::RefPtr<Gdk::Texture> decode_default_avatar() {
  // The SVG is constant data: GLib reads it in place instead of copying.
  GBytes* bytes = g_bytes_new_static(kDefaultAvatarSvg.data(), kDefaultAvatarSvg.size());
  auto stream = Glib::wrap(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  try {
    auto pixbuf = Gdk::Pixbuf::create_from_stream_at_scale(stream, kAvatarDecodeSize,
                                                           kAvatarDecodeSize, true);
    return Gdk::Texture::create_for_pixbuf(pixbuf);
  } catch (const Glib::Error& error) {
    log::warn(kLogTarget, "default avatar asset could not be decoded",
              {log::bare("error", error.what())});
    return {};
  }
}

void update_clock(const LoginWidgets& widgets) {
  auto now = Glib::DateTime::create_now_local();
  if (!now) {
    log::warn(kLogTarget, "could not read local time", {log::bare("error", "Invalid date")});
    return;
  }
  // Neither pattern can format to nothing, so an empty text is a failure
  // and the label keeps what it showed.
  if (auto time = now.format("%H:%M"); !time.empty()) widgets.clock_time_label->set_text(time);
  // TRANSLATORS: the date under the clock, a g_date_time_format() pattern:
  // %a abbreviated weekday, %A full weekday, %d day of the month (%-d
  // without a leading zero), %B month name, %-m month number. Put them in
  // the order and with the punctuation your language uses, e.g. "%a, %-d. %B".
  if (auto date = now.format(_("%a, %d %B")); !date.empty()) {
    widgets.clock_date_label->set_text(date);
  }
}

void show_selected_user(const LoginWidgets& widgets, const std::vector<LocalUser>& users) {
  const guint selected = widgets.user_dropdown->get_selected();
  std::optional<std::string> avatar_path;
  if (selected < users.size()) {
    widgets.display_name_label->set_text(users[selected].display_name);
    avatar_path = users[selected].avatar;
  } else {
    widgets.display_name_label->set_text("Orlune");
  }
  show_avatar(*widgets.avatar_picture, widgets.default_avatar, avatar_path);
}

void show_avatar(Gtk::Picture& picture, const Glib::RefPtr<Gdk::Texture>& default_avatar,
                 const std::optional<std::string>& path) {
  if (path) {
    try {
      auto pixbuf =
          Gdk::Pixbuf::create_from_file(*path, kAvatarDecodeSize, kAvatarDecodeSize, true);
      picture.remove_css_class(kFallbackClass);
      picture.set_paintable(Gdk::Texture::create_for_pixbuf(pixbuf));
      return;
    } catch (const Glib::Error& error) {
      log::warn(kLogTarget, "user avatar could not be loaded",
                {log::bare("error", error.what()), log::bare("path", displayed_path(*path))});
    }
  }
  if (default_avatar) {
    picture.remove_css_class(kFallbackClass);
    picture.set_paintable(default_avatar);
    return;
  }
  picture.add_css_class(kFallbackClass);
  picture.set_paintable({});
}

}  // namespace orlune::ui
