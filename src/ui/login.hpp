#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <vector>

#include "config.hpp"
#include "greetd/messages.hpp"
#include "session.hpp"
#include "state.hpp"
#include "ui/widgets.hpp"
#include "users.hpp"

namespace orlune::ui {

// A built login window with the records its handlers share, its clock timer
// (empty when the clock is hidden) and the watch that drains the worker's
// events when they arrive.
struct LoginWindow {
  Gtk::ApplicationWindow* window;
  LoginWidgets widgets;
  std::shared_ptr<LoginState> state;
  sigc::connection clock_timer;
  sigc::connection event_watch;
};

// Builds the full-screen login window, wires its handlers, starts its clock
// and watches the worker's events. The window is not shown yet; the
// application holds it. A remembered login is preselected when its user and
// session are still there.
LoginWindow construct_login_window(Gtk::Application& application, GreeterConfig config,
                                   std::vector<LocalUser> users,
                                   std::vector<WaylandSession> sessions,
                                   greetd::CommandSender command_sender,
                                   greetd::EventReceiver event_receiver,
                                   RememberedLogins remembered = {});

// As construct_login_window, for callers that only need the window.
Gtk::ApplicationWindow* build_login_window(Gtk::Application& application, GreeterConfig config,
                                           std::vector<LocalUser> users,
                                           std::vector<WaylandSession> sessions,
                                           greetd::CommandSender command_sender,
                                           greetd::EventReceiver event_receiver,
                                           RememberedLogins remembered = {});

}  // namespace orlune::ui
