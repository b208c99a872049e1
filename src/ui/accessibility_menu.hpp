#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "config.hpp"
#include "screen_reader.hpp"
#include "ui/style.hpp"

namespace orlune::ui {

// The accessibility menu of the bottom bar: an icon button named
// "Accessibility" whose popover holds switches for large text, high
// contrast and, when a screen reader is configured, the screen reader. It
// owns the looks it switches.
class AccessibilityMenu : public Gtk::MenuButton {
 public:
  // The looks start as `accessibility` says. `screen_reader` may be null:
  // then there is no "Screen reader" switch.
  AccessibilityMenu(const AccessibilityConfig& accessibility,
                    std::shared_ptr<ScreenReader> screen_reader);

  // A sentence for the status line: what the person asked for failed.
  sigc::signal<void(std::string)>& signal_notice() { return notice_; }

  // Opens the menu with the keyboard in its first switch.
  void open();

  const SwitchableLooks& looks() const { return looks_; }

 private:
  Gtk::Switch* append_switch(const Glib::ustring& text, bool active);
  void on_large_text();
  void on_high_contrast();
  void on_screen_reader();
  void on_show();
  void set_quietly(Gtk::Switch& item, bool active);

  SwitchableLooks looks_;
  std::shared_ptr<ScreenReader> screen_reader_;
  sigc::signal<void(std::string)> notice_;
  Gtk::Box* items_;
  Gtk::Switch* large_text_ = nullptr;
  Gtk::Switch* high_contrast_ = nullptr;
  Gtk::Switch* screen_reader_switch_ = nullptr;
  // Set while the menu itself moves a switch, so that the move is not taken
  // for a person's.
  bool updating_ = false;
};

}  // namespace orlune::ui
