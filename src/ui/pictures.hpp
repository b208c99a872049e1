#pragma once

#include <gtkmm.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "decoder/decode.hpp"
#include "users.hpp"

// Pictures for the window: users' pictures decoded in the confined picture
// decoder, and the paintable that shows them.
namespace orlune::ui {

using decoder::DecodedPixbuf;
using decoder::PictureFit;
using decoder::PictureLimits;

// A picture that could not be shown: its file and why.
struct PictureFailure {
  std::string path;
  std::string reason;
};

// The texture; a null one when none of the candidates was there, which is
// nothing to report; or why the picture cannot be shown.
using DecodedTexture = std::expected<Glib::RefPtr<Gdk::Texture>, PictureFailure>;

// How a window decodes its users' pictures: given the candidates, the
// limits and the box, it calls `done` later on the main thread (the
// thread-default main context of the caller) with the texture.
using PictureDecoder =
    std::function<void(AvatarCandidates picture, PictureLimits limits, PictureFit fit,
                       std::function<void(DecodedTexture)> done)>;

// Looks for each picture among its candidates and decodes it, both in the
// picture decoder: nothing of a user's file is touched in this process,
// which holds the passwords. A picture in a format that is not among
// `formats` (gdk-pixbuf's names, `[users] picture_formats`) is refused
// there before any loader sees it. Waits on a worker thread; the texture
// is never larger than the box. Whatever the decoder does (crash, hang,
// say anything), the outcome is a texture or a failure. Copies share one
// spare decoder, started ahead of need.
PictureDecoder confined_picture_decoder(std::vector<std::string> formats);

// The same, with its spare decoder held back until `release_spares` is
// called (on the main thread, once the window's first frame is painted):
// until then a picture is decoded by a decoder started for it, and the
// spare it asks for waits. The spare then starts on a worker thread.
struct HeldPictureDecoder {
  PictureDecoder decoder;
  std::function<void()> release_spares;
};
HeldPictureDecoder confined_picture_decoder_held(std::vector<std::string> formats);

// A paintable that draws `texture` at a size of its own: `width` x `height`
// in the widget's logical pixels. A texture's natural size is its pixel
// count, which on a scaled monitor is twice what it should take on screen;
// this lets a picture decoded for the device pixels stay sharp and still
// ask for no more room than it is meant to fill.
//
// With PaintableShape::Kept it keeps its aspect ratio, so a picture widget
// can fit it to any size (cover, contain); with PaintableShape::Fixed it has
// none, so a picture widget asks for exactly width x height whatever room a
// box offers it, and draws it filling its allocation.
enum class PaintableShape { Kept, Fixed };
Glib::RefPtr<Gdk::Paintable> make_sized_paintable(const Glib::RefPtr<Gdk::Texture>& texture,
                                                  int width, int height,
                                                  PaintableShape shape = PaintableShape::Kept);

}  // namespace orlune::ui
