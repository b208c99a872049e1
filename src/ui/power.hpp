#pragma once

#include <cstdint>

// Power off, reboot and suspend through systemd-logind on the system bus.
namespace orlune::ui {

enum class PowerAction : std::uint8_t { PowerOff, Reboot, Suspend };

// Asks logind for the action over a connection of its own, waiting for the
// reply on the calling thread. Failures end in one warning in the log.
void run_power_action(PowerAction action);

}  // namespace orlune::ui
