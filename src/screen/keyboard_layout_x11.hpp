#pragma once

#include <gdk/gdk.h>

#include <memory>

#include "screen/keyboard_layout.hpp"

namespace orlune::screen {

// The core keyboard through the X server's XKB extension: its group names
// and its state, followed through XKB's events. Null when `display` is not
// an X11 display or its server has no XKB.
std::unique_ptr<KeyboardLayoutWatch> watch_x11_keyboard(GdkDisplay* display);

}  // namespace orlune::screen
