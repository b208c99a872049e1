#include "ui/clock.hpp"

#include "support/log.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

namespace {

constexpr unsigned kIntervalMs = 1000;

Gtk::Label* make_clock_label(const char* css_class) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->add_css_class(css_class);
  return label;
}

}  // namespace

Clock::Clock(const AppearanceConfig& appearance)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 2),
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
  update();
  timer_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &Clock::tick), kIntervalMs,
                                          Glib::PRIORITY_DEFAULT);
}

Clock::~Clock() { timer_.disconnect(); }

bool Clock::tick() {
  update();
  return true;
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
