#pragma once

#include <string_view>

namespace orlune::ui {

// Adds the greeter's stylesheet to the default display.
void install_stylesheet();

}  // namespace orlune::ui
