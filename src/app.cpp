#include "app.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "ui/style.hpp"

namespace orlune {

namespace {

void activate(Gtk::Application& application, std::optional<ui::LoginSetup>& waiting) {
  if (!waiting) return;
  ui::LoginSetup setup = std::move(*waiting);
  waiting.reset();

  ui::install_stylesheet();
  const std::string& own_stylesheet = setup.config.appearance.stylesheet;
  if (!own_stylesheet.empty()) ui::install_own_stylesheet(own_stylesheet);
  ui::build_login_window(application, std::move(setup))->present();
}

}  // namespace

void connect_activate(Gtk::Application& application, ui::LoginSetup setup) {
  auto waiting = std::make_shared<std::optional<ui::LoginSetup>>(std::move(setup));
  // A plain pointer: the application owns the signal, the signal owns this
  // slot, and a strong reference back would keep the application alive.
  Gtk::Application* raw_application = &application;
  application.signal_activate().connect(
      [raw_application, waiting] { activate(*raw_application, *waiting); });
}

}  // namespace orlune
