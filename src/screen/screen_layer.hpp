#pragma once

#include <glibmm/extraclassinit.h>
#include <gtkmm.h>

#include <memory>

#include "screen/layout.hpp"
#include "screen/monitors.hpp"

namespace orlune::screen {

// The layer over the tint that holds the clock, the login panel and the
// bottom bar, laid out inside the login monitor's rectangle as a vertical
// box would lay them out on a screen of that size: the clock at the top,
// the panel centred below it, the bar along the bottom. It covers the
// whole window; the other monitors show nothing of it.
//
// On a screen too short for all of it, the controls stay on the screen and
// the window keeps its size: the clock shrinks, then the date hides, then
// the clock; then the panel's rows move closer together and the bar nearer
// the bottom edge; last, what in the panel can be shorter than it would
// like (the administrator's notice) gets less room, and scrolls. Where the
// screen is narrower than about 400 px the panel gets narrower too.
namespace detail {
// Themes and announces the layer as the vertical box it replaces.
class ScreenLayerClassInit : public Glib::ExtraClassInit {
 public:
  ScreenLayerClassInit();
};
}  // namespace detail

class ScreenLayer : public detail::ScreenLayerClassInit, public Gtk::Widget {
 public:
  // `clock` (a vertical box whose first child is the time and whose second
  // is the date), `panel` and `bar` become the layer's children.
  ScreenLayer(std::shared_ptr<MonitorLayout> monitors, Gtk::Box& clock, Gtk::Box& panel,
              Gtk::Widget& bar);
  ~ScreenLayer() override;

  // The login monitor's rectangle at the last layout, relative to the layer
  // (the window).
  const Rect& login_area() const { return login_area_; }
  // How the clock was drawn at the last layout.
  const ClockFit& clock_fit() const { return clock_fit_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural,
                     int& minimum_baseline, int& natural_baseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;

 private:
  struct Heights {
    int clock = 0;
    int centre_minimum = 0;
    int centre_natural = 0;
    int bar = 0;
  };
  Heights measure_heights(int width) const;
  int panel_gaps() const;
  // The panel's natural height with the standard spacing, whatever the
  // spacing is now.
  int standard_panel_height(int centre_height) const;
  void refit_later(int panel_spacing, int bar_bottom_margin, int panel_width);
  void release_children();

  std::shared_ptr<MonitorLayout> monitors_;
  Gtk::Box& clock_;
  Gtk::Widget& time_;
  Gtk::Widget& date_;
  Gtk::Box& panel_;
  Gtk::Widget& bar_;
  Gtk::CenterBox* centre_;
  const int panel_width_;
  Rect login_area_;
  ClockFit clock_fit_;
  sigc::connection monitors_changed_;
  sigc::connection refit_;
};

}  // namespace orlune::screen
