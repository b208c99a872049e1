#include "ui/display.hpp"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>

#include "support/log.hpp"
#include "ui/pictures.hpp"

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

// Per avatar picture: the pictures decoded so far (each file at most once
// per run, so going back and forth in the list costs nothing) and the one
// wanted now. Lives with the picture widget, as its object data.
struct AvatarLoads {
  struct Entry {
    bool done = false;
    DecodedTexture texture = std::unexpected(PictureFailure{});
  };
  std::map<std::pair<AvatarCandidates, int>, Entry> decoded;
  std::optional<std::pair<AvatarCandidates, int>> wanted;
  int pending = 0;
};

constexpr const char* kAvatarLoadsKey = "orlune-avatar-loads";

AvatarLoads& avatar_loads(GObject* object) {
  auto* loads = static_cast<AvatarLoads*>(g_object_get_data(object, kAvatarLoadsKey));
  if (loads == nullptr) {
    loads = new AvatarLoads;
    g_object_set_data_full(object, kAvatarLoadsKey, loads,
                           [](gpointer data) { delete static_cast<AvatarLoads*>(data); });
  }
  return *loads;
}

void show_default_avatar(Gtk::Picture& picture, const Glib::RefPtr<Gdk::Texture>& default_avatar) {
  if (default_avatar) {
    picture.remove_css_class(kFallbackClass);
    picture.set_paintable(
        make_sized_paintable(default_avatar, kAvatarSize, kAvatarSize, PaintableShape::Fixed));
    return;
  }
  picture.add_css_class(kFallbackClass);
  picture.set_paintable({});
}

void show_decoded_avatar(Gtk::Picture& picture, const Glib::RefPtr<Gdk::Texture>& default_avatar,
                         const DecodedTexture& decoded) {
  if (decoded && *decoded) {
    picture.remove_css_class(kFallbackClass);
    picture.set_paintable(
        make_sized_paintable(*decoded, kAvatarSize, kAvatarSize, PaintableShape::Fixed));
    return;
  }
  if (!decoded) {
    log::warn(kLogTarget, "user avatar could not be loaded",
              {log::bare("error", decoded.error().reason),
               log::bare("path", displayed_path(decoded.error().path))});
  }
  show_default_avatar(picture, default_avatar);
}

}  // namespace

Gtk::Picture* make_wallpaper_picture(const std::string& path) {
  // A missing wallpaper, or a path that names no regular file, is a
  // configuration choice and passes in silence.
  if (!is_regular_file_path(path)) return Gtk::make_managed<Gtk::Picture>();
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
    log::warn(kLogTarget, "wallpaper could not be loaded",
              {log::bare("error", decoded.error()), log::bare("path", displayed_path(path))});
    return Gtk::make_managed<Gtk::Picture>();
  }
  auto texture = Glib::wrap(gdk_texture_new_for_pixbuf(decoded->get()));
  // The texture's pixels map one to one onto the device's.
  return Gtk::make_managed<Gtk::Picture>(
      make_sized_paintable(texture, logical_size(texture->get_width(), screen.scale),
                           logical_size(texture->get_height(), screen.scale)));
}

Glib::RefPtr<Gdk::Texture> decode_default_avatar(int scale) {
  // The SVG is constant data: GLib reads it in place instead of copying.
  GBytes* bytes = g_bytes_new_static(kDefaultAvatarSvg.data(), kDefaultAvatarSvg.size());
  auto stream = Glib::wrap(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  try {
    const int side = kAvatarSize * std::max(1, scale);
    auto pixbuf = Gdk::Pixbuf::create_from_stream_at_scale(stream, side, side, true);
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
  AvatarCandidates avatar_path;
  if (selected < users.size()) {
    widgets.display_name_label->set_text(users[selected].display_name);
    avatar_path = users[selected].avatar;
  } else {
    widgets.display_name_label->set_text("Orlune");
  }
  show_avatar(*widgets.avatar_picture, widgets.default_avatar, avatar_path);
}

void show_avatar(Gtk::Picture& picture, const Glib::RefPtr<Gdk::Texture>& default_avatar,
                 const AvatarCandidates& path) {
  AvatarLoads& loads = avatar_loads(G_OBJECT(picture.gobj()));
  if (path.empty()) {
    loads.wanted.reset();
    show_default_avatar(picture, default_avatar);
    return;
  }
  // Decoded for the device pixels, as a square that covers the frame.
  const int side = kAvatarSize * std::max(1, picture.get_scale_factor());
  const auto key = std::make_pair(path, side);
  loads.wanted = key;
  auto found = loads.decoded.find(key);
  if (found != loads.decoded.end() && found->second.done) {
    show_decoded_avatar(picture, default_avatar, found->second.texture);
    return;
  }
  // The built-in avatar stands in while the picture loads.
  show_default_avatar(picture, default_avatar);
  if (found != loads.decoded.end()) return;  // already on its way
  loads.decoded.emplace(key, AvatarLoads::Entry{});
  ++loads.pending;
  // The reply holds the picture's GObject alone, not its C++ wrapper: it
  // may come after the window (or the wrapper) is gone, and then changes
  // nothing anyone sees.
  std::shared_ptr<GtkPicture> held(GTK_PICTURE(g_object_ref(picture.gobj())),
                                   [](GtkPicture* object) { g_object_unref(object); });
  decode_picture_async(path, kAvatarLimits, PictureFit{side, side, true},
                       [held, default_avatar, key](DecodedTexture decoded) {
                         AvatarLoads& loads = avatar_loads(G_OBJECT(held.get()));
                         --loads.pending;
                         AvatarLoads::Entry& entry = loads.decoded[key];
                         entry.done = true;
                         entry.texture = std::move(decoded);
                         // The last selection wins: a slow picture of an earlier user never
                         // replaces the one chosen now.
                         if (loads.wanted != key) return;
                         show_decoded_avatar(*Glib::wrap(held.get()), default_avatar,
                                             entry.texture);
                       });
}

bool avatar_loading(Gtk::Picture& picture) {
  return avatar_loads(G_OBJECT(picture.gobj())).pending > 0;
}

}  // namespace orlune::ui
