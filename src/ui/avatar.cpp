#include "ui/avatar.hpp"

#include <glib.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "support/log.hpp"

namespace orlune::ui {

namespace {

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

Gtk::Picture* make_avatar_picture() {
  auto* picture = Gtk::make_managed<Gtk::Picture>();
  picture->set_name("avatar");
  picture->set_size_request(kAvatarSize, kAvatarSize);
  picture->set_content_fit(Gtk::ContentFit::COVER);
  picture->set_hexpand(false);
  picture->set_vexpand(false);
  picture->set_can_shrink(true);
  picture->set_halign(Gtk::Align::CENTER);
  picture->set_valign(Gtk::Align::CENTER);
  picture->set_overflow(Gtk::Overflow::HIDDEN);
  picture->add_css_class("avatar-picture");
  return picture;
}

}  // namespace

// The files decoded so far, by path and device size, and the one wanted
// now. An entry without a result is still on its way.
struct Avatar::Loads {
  using Key = std::pair<AvatarCandidates, int>;

  Gtk::Picture* picture;
  Glib::RefPtr<Gdk::Texture> built_in;
  std::map<Key, std::optional<DecodedTexture>> decoded;
  std::optional<Key> wanted;

  void show_built_in() {
    if (built_in) {
      picture->remove_css_class(kFallbackClass);
      picture->set_paintable(
          make_sized_paintable(built_in, kAvatarSize, kAvatarSize, PaintableShape::Fixed));
      return;
    }
    picture->add_css_class(kFallbackClass);
    picture->set_paintable({});
  }

  // A null texture: none of the candidates was there, which is nothing to
  // report.
  void show_decoded(const DecodedTexture& texture) {
    if (texture && *texture) {
      picture->remove_css_class(kFallbackClass);
      picture->set_paintable(
          make_sized_paintable(*texture, kAvatarSize, kAvatarSize, PaintableShape::Fixed));
      return;
    }
    if (!texture) {
      log::warn("orlune_greeter::ui::login", "user avatar could not be loaded",
                {log::outside("error", texture.error().reason),
                 log::outside("path", texture.error().path)});
    }
    show_built_in();
  }
};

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
    log::warn("orlune_greeter::ui::login", "default avatar asset could not be decoded",
              {log::bare("error", error.what())});
    return {};
  }
}

Avatar::Avatar(PictureDecoder decoder) : Avatar(std::move(decoder), Glib::RefPtr<Gdk::Texture>()) {
  loads_->built_in = decode_default_avatar(picture_->get_scale_factor());
}

Avatar::Avatar(PictureDecoder decoder, Glib::RefPtr<Gdk::Texture> built_in)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0),
      picture_(make_avatar_picture()),
      decoder_(std::move(decoder)) {
  add_css_class("avatar-frame");
  set_size_request(64, 64);
  set_hexpand(false);
  set_vexpand(false);
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::CENTER);
  // The stylesheet asks for clipping too, but GTK's CSS does not honour it.
  set_overflow(Gtk::Overflow::HIDDEN);
  // A box packs a child at its start with its natural width, which would
  // leave the 58 px picture against the frame's left edge. Homogeneous, the
  // box gives its one child the whole frame, and the picture's own centre
  // alignment places it in the middle. The picture's natural size is 58 x
  // 58 whatever the file (a square, sized paintable), so the frame stays
  // 64 x 64.
  set_homogeneous(true);
  append(*picture_);
  loads_ = std::make_shared<Loads>(Loads{
      .picture = picture_, .built_in = std::move(built_in), .decoded = {}, .wanted = std::nullopt});
}

Avatar::~Avatar() = default;

const Glib::RefPtr<Gdk::Texture>& Avatar::built_in() const { return loads_->built_in; }

void Avatar::show(const AvatarCandidates& picture) {
  Loads& loads = *loads_;
  if (picture.empty()) {
    loads.wanted.reset();
    loads.show_built_in();
    return;
  }
  // Decoded for the device pixels, as a square that covers the frame.
  const int side = kAvatarSize * std::max(1, picture_->get_scale_factor());
  Loads::Key key{picture, side};
  loads.wanted = key;
  auto found = loads.decoded.find(key);
  if (found != loads.decoded.end() && found->second) {
    loads.show_decoded(*found->second);
    return;
  }
  loads.show_built_in();
  if (found != loads.decoded.end()) return;  // already on its way
  loads.decoded.emplace(key, std::nullopt);
  std::weak_ptr<Loads> weak = loads_;
  decoder_(picture, kAvatarLimits, PictureFit{.width = side, .height = side, .enlarge = true},
           [weak, key](DecodedTexture decoded) {
             auto alive = weak.lock();
             if (!alive) return;
             std::optional<DecodedTexture>& entry = alive->decoded[key];
             entry = std::move(decoded);
             // The last selection wins: a slow picture of an earlier user
             // never replaces the one chosen now.
             if (alive->wanted == key) alive->show_decoded(*entry);
           });
}

}  // namespace orlune::ui
