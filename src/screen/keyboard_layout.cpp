/*
 * Remembers the layouts last told and passes them to the callback when they change; the display's
 * watch is sought on Wayland first, then on X11.
 */
#include "screen/keyboard_layout.hpp"

#include <utility>

#include "screen/keyboard_layout_wayland.hpp"
#include "screen/keyboard_layout_x11.hpp"

namespace orlune::screen {

void KeyboardLayoutWatch::on_change(LayoutsChanged changed) {
  changed_ = std::move(changed);
  if (told_ && changed_) changed_(*told_);
}

void KeyboardLayoutWatch::tell(const keyboard::KeymapLayouts& layouts) {
  // A keymap without layouts is none: nothing to tell yet.
  if (layouts.names.empty() || told_ == layouts) return;
  // Kept for the comparison above, so a repeated report does not reach the callback, and for an
  // on_change that comes later.
  told_ = layouts;
  if (changed_) changed_(*told_);
}

std::unique_ptr<KeyboardLayoutWatch> watch_keyboard_layouts(
    const Glib::RefPtr<Gdk::Display>& display) {
  if (!display) return nullptr;
  GdkDisplay* gdk_display = display->gobj();
  if (auto watch = watch_wayland_keyboard(gdk_display)) return watch;
  return watch_x11_keyboard(gdk_display);
}

}  // namespace orlune::screen
