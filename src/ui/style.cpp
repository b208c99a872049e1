#include "ui/style.hpp"

#include <gtkmm.h>

#include <string>

#include "support/log.hpp"

namespace orlune::ui {

void install_stylesheet() {
  auto display = Gdk::Display::get_default();
  if (!display) {
    log::warn("orlune_greeter::ui::style", "no GTK display available for CSS provider");
    return;
  }
  auto provider = Gtk::CssProvider::create();
  // GTK reads the text up to its NUL terminator, which a string_view lacks.
  provider->load_from_data(std::string(kStylesheet));
  Gtk::StyleContext::add_provider_for_display(display, provider,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace orlune::ui
