#pragma once

#include <gtkmm.h>

#include "ui/login_window.hpp"

namespace orlune {

inline constexpr const char* kApplicationId = "org.orlune.Greeter";

// Builds and presents the login window from `setup` on the application's
// first activation; later activations find nothing left and do nothing.
// The connection owns the setup until then.
void connect_activate(Gtk::Application& application, ui::LoginSetup setup);

}  // namespace orlune
