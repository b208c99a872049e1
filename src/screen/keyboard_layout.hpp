#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>

#include "keyboard/layouts.hpp"

// The keyboard layouts of the display the window is on, as the compositor
// or the X server has them, watched: the keymap's layouts and the active
// one, told again whenever either changes.
namespace orlune::screen {

// Runs on the main thread with the layouts as they now are.
using LayoutsChanged = std::function<void(const keyboard::KeymapLayouts&)>;

class KeyboardLayoutWatch {
 public:
  KeyboardLayoutWatch() = default;
  KeyboardLayoutWatch(const KeyboardLayoutWatch&) = delete;
  KeyboardLayoutWatch& operator=(const KeyboardLayoutWatch&) = delete;
  virtual ~KeyboardLayoutWatch() = default;

  // Whether the greeter may change the layout: an X client may lock the
  // next group; a Wayland client has no say in the compositor's keymap.
  virtual bool can_switch() const = 0;
  // Makes the next layout (after the last, the first) the active one.
  virtual void switch_to_next() = 0;

  // `changed` runs with the layouts at once when they are known, else as
  // soon as they are, and then after every change, until the watch is
  // dropped.
  void on_change(LayoutsChanged changed);

 protected:
  // The layouts as the display now has them; told on when they changed.
  void tell(const keyboard::KeymapLayouts& layouts);

 private:
  LayoutsChanged changed_;
  std::optional<keyboard::KeymapLayouts> told_;
};

// Starts watching the keyboard of `display`. Null on a display that is
// neither Wayland nor X11, or whose keyboard cannot be read.
std::unique_ptr<KeyboardLayoutWatch> watch_keyboard_layouts(
    const Glib::RefPtr<Gdk::Display>& display);

}  // namespace orlune::screen
