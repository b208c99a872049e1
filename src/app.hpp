#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <vector>

#include "config.hpp"
#include "greetd/messages.hpp"
#include "screen_reader.hpp"
#include "session.hpp"
#include "state.hpp"
#include "users.hpp"

namespace orlune {

inline constexpr const char* kApplicationId = "org.orlune.Greeter";

// What the "activate" handler owns for the life of the application.
struct ActivationContext {
  greetd::CommandSender command_sender;
  GreeterConfig greeter_config;
  std::vector<LocalUser> user_list;
  std::vector<WaylandSession> session_list;
  // Emptied by the first activation, which hands the receiver to the window.
  std::shared_ptr<std::optional<greetd::EventReceiver>> event_receiver_slot;
  // The remembered logins, read at startup when [users] remember is on.
  RememberedLogins remembered_logins = {};
  // The configured screen reader, when [accessibility] screen_reader names
  // one: the accessibility menu switches it, main stops it on the way out.
  std::shared_ptr<ScreenReader> screen_reader = nullptr;
};

// Builds and presents the login window on the first activation; later
// activations do nothing.
void activate(Gtk::Application& application, ActivationContext& context);

// Connects `activate` to the application's "activate" signal; the
// connection owns the context.
void connect_activate(const Glib::RefPtr<Gtk::Application>& application, ActivationContext context);

}  // namespace orlune
