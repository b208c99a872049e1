#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "screen_reader.hpp"
#include "ui/style.hpp"

namespace orlune::ui {

// The accessibility menu of the bottom bar: an icon button named
// "Accessibility" whose popover holds switches for large text, high
// contrast and, when a screen reader is configured, the screen reader.
class AccessibilityMenu {
 public:
  // Tells the window what to show on its status line.
  using ShowStatus = std::function<void(const Glib::ustring&)>;

  // `screen_reader` may be null: then there is no "Screen reader" switch.
  // The switches start as the looks are.
  AccessibilityMenu(std::shared_ptr<AccessibleLooks> looks,
                    std::shared_ptr<ScreenReader> screen_reader, ShowStatus show_status);
  AccessibilityMenu(const AccessibilityMenu&) = delete;
  AccessibilityMenu& operator=(const AccessibilityMenu&) = delete;

  // The menu button; the bottom bar holds it and GTK owns it from there.
  Gtk::MenuButton& button() const { return *button_; }
  // Opens the menu, with the keyboard in its first switch.
  void open() const;

 private:
  struct Switches;
  Gtk::MenuButton* button_ = nullptr;
  std::shared_ptr<Switches> switches_;
};

}  // namespace orlune::ui
