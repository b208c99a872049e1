#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/widgets.hpp"
#include "users.hpp"

// The decorative and identifying parts of the login window: wallpaper,
// clock, and the selected user's name and picture.
namespace orlune::ui {

// The avatar's side in logical pixels. Pictures are decoded for the
// device's pixels (twice as many at scale 2), so they stay sharp.
inline constexpr int kAvatarSize = 58;

// The wallpaper picture: the file when `path` names a regular file (after
// symbolic links), else an empty picture, in silence. A file refused by the
// picture limits or failing to decode gives an empty picture and a warning.
// Never larger than the largest monitor, at any scale.
Gtk::Picture* make_wallpaper_picture(const std::string& path);

// The built-in avatar as a texture for a monitor of `scale`; null (with a
// warning) when it cannot be decoded, for instance without gdk-pixbuf's SVG
// loader.
Glib::RefPtr<Gdk::Texture> decode_default_avatar(int scale = 1);

// Writes the local time ("%H:%M") and date ("%a, %d %B") into the clock
// labels, visible or not.
void update_clock(const LoginWidgets& widgets);

// Shows the display name and picture of the user selected in the drop-down,
// or the product name and the built-in avatar when no user is selected.
void show_selected_user(const LoginWidgets& widgets, const std::vector<LocalUser>& users);

// Shows the picture at `path`, else the built-in avatar, else nothing with
// the "avatar-fallback" class. The file is decoded on a worker thread, once
// per run; the built-in avatar shows until it arrives, and only the picture
// of the latest call is ever shown.
void show_avatar(Gtk::Picture& picture, const Glib::RefPtr<Gdk::Texture>& default_avatar,
                 const AvatarCandidates& path);

// True while a picture for this avatar widget is being decoded.
bool avatar_loading(Gtk::Picture& picture);

}  // namespace orlune::ui
