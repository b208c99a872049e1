#include "ui/idle_timer.hpp"

#include <utility>

namespace orlune::ui {

IdleTimer::IdleTimer(std::chrono::milliseconds after, std::function<void()> idle)
    : after_(after), idle_(std::move(idle)), last_activity_(std::chrono::steady_clock::now()) {}

IdleTimer::~IdleTimer() { timer_.disconnect(); }

void IdleTimer::activity() { last_activity_ = std::chrono::steady_clock::now(); }

void IdleTimer::count(bool counting) {
  if (counting == counting_) return;
  counting_ = counting;
  timer_.disconnect();
  if (!counting_ || after_.count() == 0) return;
  activity();
  wait(after_);
}

// GLib's timers and steady_clock both follow the monotonic clock, which
// stands still while the machine sleeps.
void IdleTimer::wait(std::chrono::steady_clock::duration left) {
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  timer_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &IdleTimer::on_timer),
                                          static_cast<unsigned>(milliseconds));
}

bool IdleTimer::on_timer() {
  const auto quiet = std::chrono::steady_clock::now() - last_activity_;
  if (quiet < after_) {
    // Something happened meanwhile: wait for the rest of the new stretch.
    wait(after_ - quiet);
    return false;
  }
  counting_ = false;
  if (idle_) idle_();
  return false;
}

}  // namespace orlune::ui
