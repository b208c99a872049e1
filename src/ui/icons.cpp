#include "ui/icons.hpp"

#include <gdkmm/displaymanager.h>
#include <gtkmm/icontheme.h>

#include <string>

namespace orlune::ui {

void use_built_in_icons(const Glib::RefPtr<Gdk::Display>& display) {
  auto icons = Gtk::IconTheme::get_for_display(display);
  // GTK's own icon resources are left out too: of them the window shows only
  // the caps-lock warning, which the built-in icons hold. GTK draws its
  // missing-image sign without a lookup.
  icons->set_search_path({});
  icons->set_resource_path({std::string(kIconResources)});
}

void use_built_in_icons_once_display_opens() {
  auto manager = Gdk::DisplayManager::get();
  if (auto display = manager->get_default_display()) {
    use_built_in_icons(display);
    return;
  }
  manager->signal_display_opened().connect(
      [](const Glib::RefPtr<Gdk::Display>& display) { use_built_in_icons(display); });
}

}  // namespace orlune::ui
