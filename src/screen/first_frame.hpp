#pragma once

#include <gtkmm.h>

#include <functional>

namespace orlune::screen {

// Runs `action` once, on the main thread, after the next frame of
// `widget`'s window has been painted (the first one, when called before
// the window is shown): for work that can wait and must not take the
// processor from the frame that shows the screen. Dropped with the widget.
void after_next_paint(Gtk::Widget& widget, std::function<void()> action);

}  // namespace orlune::screen
