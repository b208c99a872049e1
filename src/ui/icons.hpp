#pragma once

#include <gdkmm/display.h>

#include <string_view>

namespace orlune::ui {

// Where the window's icons live among the program's resources: the few the
// window and GTK's widgets show, taken at build time from the Adwaita icon
// theme and, for the caps-lock warning, from GTK (CMakeLists.txt lists them).
inline constexpr std::string_view kIconResources = "/org/orlune/Greeter/icons/";

// Points `display`'s icon theme at the built-in icons alone, and at no
// directory on disk, so that no icon theme's index is read.
void use_built_in_icons(const Glib::RefPtr<Gdk::Display>& display);

// The same for the display the application opens, as soon as it opens:
// GTK begins reading the icon theme in the background when the display's
// icon theme is first asked for, which its settings do right after. Call it
// before the application runs.
void use_built_in_icons_once_display_opens();

}  // namespace orlune::ui
