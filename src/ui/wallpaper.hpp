#pragma once

#include <gtkmm.h>

#include <string>

namespace orlune::ui {

// The picture behind the whole window: the file when `path` names a regular
// file (after symbolic links), else an empty picture, in silence. A file
// refused by the picture limits or failing to decode gives an empty picture
// and a warning. Decoded no larger than the largest monitor, at any scale.
Gtk::Picture* make_wallpaper_picture(const std::string& path);

}  // namespace orlune::ui
