#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Where the window's parts go when it spans several monitors: geometry in
// logical pixels, without GTK, so that every arrangement can be tested as a
// table.
namespace orlune::screen {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// One monitor as the display reports it: its place and size in the
// display's logical coordinates, its scale and its connector ("eDP-1",
// "HDMI-A-1"; empty when unknown).
struct MonitorGeometry {
  Rect area;
  int scale = 1;
  std::string connector;
  bool operator==(const MonitorGeometry&) const = default;
};

// A monitor's rectangle relative to the window, and its scale: the
// wallpaper is fitted to each monitor on its own, in device pixels.
struct WallpaperArea {
  Rect area;
  int scale = 1;
  bool operator==(const WallpaperArea&) const = default;
};

struct WindowLayout {
  // The monitor that shows the clock, the login panel and the bottom bar:
  // its index in the list given, and its rectangle relative to the window.
  std::size_t login_monitor = 0;
  Rect login;
  // One per monitor, in the order given, relative to the window.
  std::vector<WallpaperArea> wallpapers;
  // A monitor was asked for by name and none bears it: the default rule
  // chose instead.
  bool configured_monitor_missing = false;
  bool operator==(const WindowLayout&) const = default;
};

// Lays the window out over `monitors`, the window's top-left corner being
// at `window_origin` in the monitors' coordinates. The login monitor is the
// one whose connector is `configured_monitor`; when that is empty or names
// no monitor, the largest by logical area, on a tie the leftmost, then the
// topmost. Absent when there is no monitor.
std::optional<WindowLayout> lay_out_window(std::span<const MonitorGeometry> monitors,
                                           Point window_origin,
                                           std::string_view configured_monitor);

// Where a window of `window_size` stands among `monitors`, when it covers
// them all (a compositor that stretches one window over every output, as
// cage does by default): the top-left corner of their bounding box. A
// window larger than the box stands there too: cage leaves the window as
// it was when an output goes away. Absent when the window is smaller than
// the box, as when the compositor gives it one monitor of several: that
// window is then a screen of its own.
std::optional<Point> spanning_window_origin(std::span<const MonitorGeometry> monitors,
                                            Size window_size);

// "eDP-1,HDMI-A-1": the monitors' connectors in order, for the log line
// that says which monitors exist ("?" for one without a name).
std::string connector_list(std::span<const MonitorGeometry> monitors);

// Fitting the login monitor's column (clock, login panel, bottom bar) into
// a short screen, in logical pixels. The controls never leave the screen
// and the window never grows past it: first the clock shrinks, then the
// date hides, then the clock; only then do the panel's rows and the bottom
// bar move closer together.

// The clock block at its natural size: the space above it, the time, the
// space between time and date, and the date (0 when the date is not shown).
struct ClockSizes {
  int top_margin = 0;
  int time_height = 0;
  int spacing = 0;
  int date_height = 0;
  bool operator==(const ClockSizes&) const = default;
};

// How the clock block is drawn: scaled as a whole (its margin too), with or
// without the date, or not at all; `height` is the space it then takes.
struct ClockFit {
  double scale = 1.0;
  bool time_shown = true;
  bool date_shown = true;
  int height = 0;
  bool operator==(const ClockFit&) const = default;
};

// Below these the date (18 px at full size) and then the time (64 px) are
// too small to read at a glance: the date hides first, then the clock.
inline constexpr double kSmallestDateScale = 0.6;
inline constexpr double kSmallestClockScale = 0.4;

ClockFit fit_clock(const ClockSizes& natural, int available_height);

// The login panel's natural height with the standard spacing between its
// rows, how many gaps there are between its shown rows, and the bottom
// bar's height (without its margin).
struct FormSizes {
  int panel_height = 0;
  int panel_gaps = 0;
  int bar_height = 0;
  bool operator==(const FormSizes&) const = default;
};

struct FormFit {
  int panel_spacing = 16;
  int bar_bottom_margin = 36;
  // Even at the closest spacing the form needs more than the screen has.
  bool overflows = false;
  bool operator==(const FormFit&) const = default;
};

inline constexpr int kPanelSpacing = 16;
inline constexpr int kClosestPanelSpacing = 8;
inline constexpr int kBarBottomMargin = 36;
inline constexpr int kSmallestBarBottomMargin = 12;

// The spacing of the panel's rows and the bottom bar's margin for a panel
// and bottom bar that share `available_height`: the standard ones when they
// fit, else the rows closer together, then the bar nearer the edge.
FormFit fit_form(const FormSizes& natural, int available_height);

}  // namespace orlune::screen
