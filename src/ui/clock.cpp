#include "ui/clock.hpp"

#include <chrono>

#include "support/log.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

namespace {

// A little past the minute's turn, so that the update never lands a hair
// before it and shows the minute that is ending.
constexpr long kPastTheMinuteMs = 20;

Gtk::Label* make_clock_label(const char* css_class) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->add_css_class(css_class);
  return label;
}

}  // namespace

Clock::Clock(const AppearanceConfig& appearance)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 2),
      shown_(appearance.show_clock),
      time_(make_clock_label("clock-time")),
      date_(make_clock_label("clock-date")) {
  add_css_class("clock");
  time_->set_name("clock-time");
  date_->set_name("clock-date");
  set_halign(Gtk::Align::CENTER);
  set_margin_top(52);
  append(*time_);
  append(*date_);
  if (!appearance.show_clock) {
    time_->set_visible(false);
    date_->set_visible(false);
    return;
  }
  date_->set_visible(appearance.show_date);
  start();
}

Clock::~Clock() { timer_.disconnect(); }

void Clock::start() {
  if (!shown_) return;
  update();
  wait_for_next_minute();
}

void Clock::stop() { timer_.disconnect(); }

bool Clock::tick() {
  update();
  wait_for_next_minute();
  // wait_for_next_minute has set a timer of its own.
  return false;
}

void Clock::wait_for_next_minute() {
  timer_.disconnect();
  using namespace std::chrono;
  const long into_minute =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() % 60'000;
  const auto wait = static_cast<unsigned>(60'000 - into_minute + kPastTheMinuteMs);
  timer_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &Clock::tick), wait,
                                          Glib::PRIORITY_DEFAULT);
}

void Clock::update() {
  auto now = Glib::DateTime::create_now_local();
  if (!now) {
    log::warn("orlune_greeter::ui::login", "could not read local time",
              {log::bare("error", "Invalid date")});
    return;
  }
  // Neither pattern can format to nothing, so an empty text is a failure
  // and the label keeps what it showed.
  if (auto time = now.format("%H:%M"); !time.empty()) time_->set_text(time);
  // TRANSLATORS: the date under the clock, a g_date_time_format() pattern:
  // %a abbreviated weekday, %A full weekday, %d day of the month (%-d
  // without a leading zero), %B month name, %-m month number. Put them in
  // the order and with the punctuation your language uses, e.g. "%a, %-d. %B".
  if (auto date = now.format(_("%a, %d %B")); !date.empty()) date_->set_text(date);
}

}  // namespace orlune::ui
