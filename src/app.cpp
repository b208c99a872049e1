#include "app.hpp"

#include "ui/login_window.hpp"
#include "ui/style.hpp"

namespace orlune {

void activate(Gtk::Application& application, ActivationContext& context) {
  if (!context.event_receiver_slot->has_value()) return;
  greetd::EventReceiver event_receiver = std::move(**context.event_receiver_slot);
  context.event_receiver_slot->reset();

  ui::install_stylesheet();
  const std::string& own_stylesheet = context.greeter_config.appearance.stylesheet;
  if (!own_stylesheet.empty()) ui::install_own_stylesheet(own_stylesheet);
  ui::LoginWindow* window =
      ui::build_login_window(application, ui::LoginSetup{
                                              .config = context.greeter_config,
                                              .users = context.user_list,
                                              .sessions = context.session_list,
                                              .command_sender = context.command_sender,
                                              .event_receiver = std::move(event_receiver),
                                              .remembered = context.remembered_logins,
                                              .screen_reader = context.screen_reader,
                                          });
  window->present();
}

void connect_activate(const Glib::RefPtr<Gtk::Application>& application,
                      ActivationContext context) {
  auto owned = std::make_shared<ActivationContext>(std::move(context));
  // A plain pointer: the application owns the signal, the signal owns this
  // slot, and a strong reference back would keep the application alive.
  Gtk::Application* raw_application = application.get();
  application->signal_activate().connect(
      [raw_application, owned] { activate(*raw_application, *owned); });
}

}  // namespace orlune
