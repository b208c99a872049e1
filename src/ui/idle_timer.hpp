#pragma once

#include <glibmm.h>

#include <chrono>
#include <functional>

namespace orlune::ui {

// Says when a stretch of time has passed without activity, while told to
// count. Activity only notes the time, so a moving pointer costs nothing;
// one timer runs at a time, and none while not counting.
class IdleTimer {
 public:
  // `after` of zero never calls `idle`.
  IdleTimer(std::chrono::milliseconds after, std::function<void()> idle);
  IdleTimer(const IdleTimer&) = delete;
  IdleTimer& operator=(const IdleTimer&) = delete;
  ~IdleTimer();

  // Something happened: the stretch starts again from now.
  void activity();
  // Starts counting from now, unless it counts already; or stops. After
  // `idle` it has stopped, until told to count again.
  void count(bool counting);
  bool counting() const { return counting_; }

 private:
  void wait(std::chrono::steady_clock::duration left);
  bool on_timer();

  std::chrono::milliseconds after_;
  std::function<void()> idle_;
  std::chrono::steady_clock::time_point last_activity_;
  bool counting_ = false;
  sigc::connection timer_;
};

}  // namespace orlune::ui
