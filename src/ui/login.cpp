#include "ui/login.hpp"

// Placeholder until the login window lands.
namespace orlune::ui {

Gtk::ApplicationWindow* build_login_window(Gtk::Application& application,
                                           GreeterConfig, std::vector<LocalUser>,
                                           std::vector<WaylandSession>, greetd::CommandSender,
                                           greetd::EventReceiver) {
  auto* window = new Gtk::ApplicationWindow();
  application.add_window(*window);
  window->set_title("Orlune Greeter");
  window->signal_hide().connect([window] { delete window; });
  return window;
}

}  // namespace orlune::ui
