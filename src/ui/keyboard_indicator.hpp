#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>

#include "config.hpp"
#include "keyboard/layouts.hpp"
#include "screen/keyboard_layout.hpp"

namespace orlune::ui {

// The active keyboard layout beside the password entry: its short name
// ("DE"), read out as "Keyboard layout: German". It follows the display's
// keyboard as it changes. On X11 it is a button that moves to the next
// layout; under Wayland, where only the compositor switches, a label.
class KeyboardIndicator : public Gtk::Box {
 public:
  explicit KeyboardIndicator(LayoutIndicator setting);
  ~KeyboardIndicator() override;

 private:
  void show_layouts(const keyboard::KeymapLayouts& layouts);
  const keyboard::LayoutCatalogue& catalogue();

  LayoutIndicator setting_;
  std::unique_ptr<screen::KeyboardLayoutWatch> watch_;
  // The rules' list, read the first time a layout needs its code.
  std::optional<keyboard::LayoutCatalogue> catalogue_;
  // One of the two, as the display allows; GTK owns it.
  Gtk::Button* button_ = nullptr;
  Gtk::Label* label_ = nullptr;
};

}  // namespace orlune::ui
