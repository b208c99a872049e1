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
namespace orlune::ui {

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
// cage does by default): the top-left corner of their bounding box. Absent
// when the window does not match that box, as when the compositor gives it
// one monitor: that window is then a screen of its own.
std::optional<Point> spanning_window_origin(std::span<const MonitorGeometry> monitors,
                                            Size window_size);

// "eDP-1,HDMI-A-1": the monitors' connectors in order, for the log line
// that says which monitors exist ("?" for one without a name).
std::string connector_list(std::span<const MonitorGeometry> monitors);

}  // namespace orlune::ui
