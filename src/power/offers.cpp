/*
 * Maps each power action to its logind method, its logind question and its configured command,
 * then decides which actions the menu shows. offered_actions walks kPowerActions, so the result
 * keeps that array's order, and it looks up each action's answer through index_of. The functions
 * keep no state.
 */
#include "power/offers.hpp"

namespace orlune::power {

std::string_view logind_method(PowerAction action) {
  switch (action) {
    case PowerAction::PowerOff:
      return "PowerOff";
    case PowerAction::Reboot:
      return "Reboot";
    case PowerAction::Suspend:
      return "Suspend";
    case PowerAction::Hibernate:
      return "Hibernate";
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  return "PowerOff";
}

std::string_view logind_question(PowerAction action) {
  switch (action) {
    case PowerAction::PowerOff:
      return "CanPowerOff";
    case PowerAction::Reboot:
      return "CanReboot";
    case PowerAction::Suspend:
      return "CanSuspend";
    case PowerAction::Hibernate:
      return "CanHibernate";
  }
  return "CanPowerOff";
}

const std::vector<std::string>& configured_command(const PowerConfig& config, PowerAction action) {
  switch (action) {
    case PowerAction::PowerOff:
      return config.poweroff_command;
    case PowerAction::Reboot:
      return config.reboot_command;
    case PowerAction::Suspend:
      return config.suspend_command;
    case PowerAction::Hibernate:
      return config.hibernate_command;
  }
  return config.poweroff_command;
}

LogindAnswer answer_from_word(std::string_view word) {
  // The match is exact: an empty word or "Yes" is Refused.
  return word == "yes" || word == "challenge" ? LogindAnswer::Offered : LogindAnswer::Refused;
}

std::vector<PowerAction> offered_actions(const LogindAnswers& answers, const PowerConfig& config) {
  std::vector<PowerAction> offered;
  for (PowerAction action : kPowerActions) {
    const LogindAnswer answer = answers[index_of(action)];
    const bool offered_before_asking = action != PowerAction::Hibernate;
    // A command of its own offers an action even when logind's answer is Refused. Without
    // commands, four Silent answers give power off, reboot and suspend.
    if (!configured_command(config, action).empty() || answer == LogindAnswer::Offered ||
        (answer == LogindAnswer::Silent && offered_before_asking)) {
      offered.push_back(action);
    }
  }
  return offered;
}

}  // namespace orlune::power
