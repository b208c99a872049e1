#pragma once

#include <string>

#include "greetd/messages.hpp"

namespace orlune::testing {

// One line per event ("SecretPrompt Password:", "Error EOF", ...), so whole
// sequences of events compare as readable tables.
std::string describe(const greetd::WorkerEvent& event);

}  // namespace orlune::testing
