#include "ui/style.hpp"

// Placeholder until the theme lands.
namespace orlune::ui {

void install_stylesheet() {}

}  // namespace orlune::ui
