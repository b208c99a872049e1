#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"

// What the power menu offers: the actions the machine can take, from
// logind's answers and the administrator's commands. No D-Bus, no GTK.
namespace orlune::power {

enum class PowerAction : std::uint8_t { PowerOff, Reboot, Suspend, Hibernate };

// Every action, in the menu's order.
inline constexpr std::array<PowerAction, 4> kPowerActions{
    PowerAction::PowerOff, PowerAction::Reboot, PowerAction::Suspend, PowerAction::Hibernate};

// The action's place in kPowerActions.
constexpr std::size_t index_of(PowerAction action) { return static_cast<std::size_t>(action); }

// logind's method that takes the action ("PowerOff"), and the one that
// says whether it may be taken ("CanPowerOff").
std::string_view logind_method(PowerAction action);
std::string_view logind_question(PowerAction action);

// The command configured for the action; empty when logind takes it.
const std::vector<std::string>& configured_command(const PowerConfig& config, PowerAction action);

// What logind said of one action.
enum class LogindAnswer : std::uint8_t {
  // "yes", or "challenge": allowed once polkit has asked.
  Offered,
  // "no", "na" (the machine cannot), an answer unknown to us, an error, or
  // no logind to ask.
  Refused,
  // Nothing in time: a system bus that hangs, a logind still starting.
  Silent,
};

// logind's answer to CanPowerOff and the like.
LogindAnswer answer_from_word(std::string_view word);

// One answer for each action, indexed by index_of.
using LogindAnswers = std::array<LogindAnswer, kPowerActions.size()>;

// The menu's items in order: each action that has a command of its own or
// that logind offers. Of those logind has said nothing about in time,
// power off, reboot and suspend stay, as the menu offered them before it
// asked; hibernate, which many machines cannot do, does not.
std::vector<PowerAction> offered_actions(const LogindAnswers& answers, const PowerConfig& config);

}  // namespace orlune::power
