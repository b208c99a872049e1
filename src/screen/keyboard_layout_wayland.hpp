#pragma once

#include <gdk/gdk.h>

#include <memory>

#include "screen/keyboard_layout.hpp"

namespace orlune::screen {

// The seat's keyboard, bound beside GTK's on GDK's own connection: the
// keymap the compositor sends (read with libxkbcommon) and the group its
// modifiers events name. Null when `display` is not a Wayland display.
std::unique_ptr<KeyboardLayoutWatch> watch_wayland_keyboard(GdkDisplay* display);

}  // namespace orlune::screen
