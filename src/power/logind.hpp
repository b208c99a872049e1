#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "power/offers.hpp"

// systemd-logind on the system bus, never blocking the caller: each
// exchange has a private connection of its own (DBUS_SYSTEM_BUS_ADDRESS,
// else the well-known socket) and a time limit, and reports back on the
// main context of the thread that started it.
namespace orlune::power {

// The longest a power action may take, connection and call together: a
// system bus that accepts and never answers must not hold the menu for long.
inline constexpr std::chrono::milliseconds kPowerActionLimit{10'000};
// How long logind has to say, at start, what the machine can do.
inline constexpr std::chrono::milliseconds kLogindQuestionLimit{2'000};

// Asks logind to take `action`, interactively (polkit may ask). `finished`
// runs once the call has succeeded, failed or run out of time; a failure
// ends in one warning in the log.
void run_logind_action(PowerAction action, std::function<void()> finished = {});

// Asks CanPowerOff, CanReboot, CanSuspend and CanHibernate at once.
// `answered` runs once, when all four have answered or `limit` has passed:
// a question not answered by then is Silent; one that failed (no system
// bus, no logind on it) is Refused.
void ask_logind(std::function<void(LogindAnswers)> answered,
                std::chrono::milliseconds limit = kLogindQuestionLimit);

// How the window learns what logind offers: ask_logind, or a stand-in.
// `answered` may run at once or later, on the main context.
using LogindQuestions = std::function<void(std::function<void(LogindAnswers)> answered)>;

// Watches logind's PrepareForSleep while it lives: `resumed` runs on the
// main context each time the machine has woken from suspend or
// hibernation. Without a system bus or logind it watches nothing, quietly.
class ResumeWatch {
 public:
  explicit ResumeWatch(std::function<void()> resumed);
  ResumeWatch(const ResumeWatch&) = delete;
  ResumeWatch& operator=(const ResumeWatch&) = delete;
  ~ResumeWatch();

  struct Link;

 private:
  std::shared_ptr<Link> link_;
};

}  // namespace orlune::power
