#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "ui/pictures.hpp"

namespace orlune::ui {

// The avatar's side in logical pixels. Pictures are decoded for the
// device's pixels (twice as many at scale 2), so they stay sharp.
inline constexpr int kAvatarSize = 58;

// A user's picture is small by nature.
inline constexpr PictureLimits kAvatarLimits{.max_file_bytes = 8ll << 20, .max_pixels = 64'000'000};

// The built-in avatar as a texture for a monitor of `scale`; null (with a
// warning) when it cannot be decoded, for instance without gdk-pixbuf's SVG
// loader.
Glib::RefPtr<Gdk::Texture> decode_default_avatar(int scale = 1);

// The selected user's picture in its frame. A user's file is decoded away
// from the main thread, once per run (failures too); the built-in avatar
// stands in until it arrives and whenever there is no picture to show, and
// only the picture of the latest selection is ever shown.
class Avatar : public Gtk::Box {
 public:
  explicit Avatar(PictureDecoder decoder);
  // With a built-in avatar of the caller's; null for none.
  Avatar(PictureDecoder decoder, Glib::RefPtr<Gdk::Texture> built_in);
  ~Avatar() override;

  // The picture found among `picture`'s candidates, else the built-in
  // avatar, else nothing with the "avatar-fallback" class.
  void show(const AvatarCandidates& picture);

  // Null when it could not be decoded.
  const Glib::RefPtr<Gdk::Texture>& built_in() const;

 private:
  struct Loads;

  Gtk::Picture* picture_;
  PictureDecoder decoder_;
  // Decodes under way hold it weakly: an answer that comes after the
  // avatar is gone finds nothing to change.
  std::shared_ptr<Loads> loads_;
};

}  // namespace orlune::ui
