// What the power menu offers, from logind's answers and the configured
// commands: the decision alone, without a bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "power/offers.hpp"

namespace orlune {
namespace {

using power::LogindAnswer;
using power::PowerAction;

// Short names, so that a row of four answers in the table below reads at a glance.
constexpr LogindAnswer Yes = LogindAnswer::Offered;
constexpr LogindAnswer No = LogindAnswer::Refused;
constexpr LogindAnswer Silent = LogindAnswer::Silent;

// One row of the table: what logind answered for each action, which commands are configured, and
// the menu that must follow from both.
struct OfferCase {
  // Becomes the suffix of the test's name, so it must be unique among the rows and hold only
  // letters, digits and underscores.
  const char* name;
  // PowerOff, Reboot, Suspend, Hibernate.
  power::LogindAnswers answers;
  // An empty {} in a row configures no command, so logind's answers alone decide.
  PowerConfig commands;
  // Compared as a whole vector, so the order counts too: PowerOff, Reboot, Suspend, Hibernate.
  std::vector<PowerAction> offered;
};

class OfferedActions : public ::testing::TestWithParam<OfferCase> {};

TEST_P(OfferedActions, FollowLogindAndTheCommands) {
  const OfferCase& c = GetParam();
  EXPECT_EQ(power::offered_actions(c.answers, c.commands), c.offered);
}

// The rows reuse this one command for power off, suspend and hibernate alike: what they check is
// that a command is set, not what it runs.
const std::vector<std::string> kCommand = {"/usr/bin/sudo", "/sbin/poweroff"};

// Silence is settled per action: it keeps PowerOff, Reboot and Suspend but leaves out Hibernate.
// In answers_and_silence_mixed, {No, Silent, Yes, Silent} drops PowerOff as refused, keeps Reboot
// by silence and Suspend by its yes, and drops Hibernate as silent. A configured command overrides
// both a refusal and silence, for its own action only.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfferedActions,
    ::testing::Values(OfferCase{"logind_offers_everything",
                                {Yes, Yes, Yes, Yes},
                                {},
                                {PowerAction::PowerOff, PowerAction::Reboot, PowerAction::Suspend,
                                 PowerAction::Hibernate}},
                      OfferCase{"virtual_machine_without_sleep",
                                {Yes, Yes, No, No},
                                {},
                                {PowerAction::PowerOff, PowerAction::Reboot}},
                      OfferCase{"nothing_offered", {No, No, No, No}, {}, {}},
                      // Nothing in time: the menu as it was before it asked.
                      OfferCase{"silent_logind",
                                {Silent, Silent, Silent, Silent},
                                {},
                                {PowerAction::PowerOff, PowerAction::Reboot, PowerAction::Suspend}},
                      OfferCase{"answers_and_silence_mixed",
                                {No, Silent, Yes, Silent},
                                {},
                                {PowerAction::Reboot, PowerAction::Suspend}},
                      // A command is offered whatever logind says, or without logind.
                      OfferCase{"commands_without_logind",
                                {No, No, No, No},
                                {.poweroff_command = kCommand, .hibernate_command = kCommand},
                                {PowerAction::PowerOff, PowerAction::Hibernate}},
                      OfferCase{"command_where_logind_refuses",
                                {Yes, Yes, No, No},
                                {.suspend_command = kCommand},
                                {PowerAction::PowerOff, PowerAction::Reboot, PowerAction::Suspend}},
                      OfferCase{"command_for_hibernate_with_a_silent_logind",
                                {Silent, Silent, Silent, Silent},
                                {.hibernate_command = kCommand},
                                {PowerAction::PowerOff, PowerAction::Reboot, PowerAction::Suspend,
                                 PowerAction::Hibernate}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// logind's four words: "challenge" is a yes that polkit asks about first.
TEST(LogindAnswer, YesAndChallengeOfferTheRestRefuse) {
  EXPECT_EQ(power::answer_from_word("yes"), Yes);
  EXPECT_EQ(power::answer_from_word("challenge"), Yes);
  EXPECT_EQ(power::answer_from_word("no"), No);
  EXPECT_EQ(power::answer_from_word("na"), No);
  // An empty word is an answer and counts as a refusal; it does not become Silent, which would
  // still offer three actions.
  EXPECT_EQ(power::answer_from_word(""), No);
  // The match is case-sensitive.
  EXPECT_EQ(power::answer_from_word("Yes"), No);
}

}  // namespace
}  // namespace orlune
