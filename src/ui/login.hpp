#pragma once

#include <gtkmm.h>

#include <vector>

#include "config.hpp"
#include "greetd/messages.hpp"
#include "session.hpp"
#include "users.hpp"

namespace orlune::ui {

// Builds the login window (not yet shown). The application keeps the window.
Gtk::ApplicationWindow* build_login_window(Gtk::Application& application,
                                           GreeterConfig config, std::vector<LocalUser> users,
                                           std::vector<WaylandSession> sessions,
                                           greetd::CommandSender command_sender,
                                           greetd::EventReceiver event_receiver);

}  // namespace orlune::ui
