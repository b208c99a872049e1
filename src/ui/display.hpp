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

// Pictures are decoded at twice the 58 px the avatar widget asks for, so
// they stay sharp on scaled displays.
inline constexpr int kAvatarDecodeSize = 116;

// The wallpaper picture: the file when `path` names a regular file (after
// symbolic links), else an empty picture. Says nothing either way.
Gtk::Picture* make_wallpaper_picture(const std::string& path);

// The built-in avatar as a texture; null (with a warning) when it cannot be
// decoded, for instance without gdk-pixbuf's SVG loader.
Glib::RefPtr<Gdk::Texture> decode_default_avatar();

// Writes the local time ("%H:%M") and date ("%a, %d %B") into the clock
// labels, visible or not.
void update_clock(const LoginWidgets& widgets);

// Shows the display name and picture of the user selected in the drop-down,
// or the product name and the built-in avatar when no user is selected.
void show_selected_user(const LoginWidgets& widgets, const std::vector<LocalUser>& users);

// Shows the picture at `path`, else the built-in avatar, else nothing with
// the "avatar-fallback" class.
void show_avatar(Gtk::Picture& picture, const Glib::RefPtr<Gdk::Texture>& default_avatar,
                 const std::optional<std::string>& path);

}  // namespace orlune::ui
