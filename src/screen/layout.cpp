/*
 * Works out positions and sizes from plain numbers, keeping no state. spanning_window_origin finds
 * a window's corner in display coordinates, the kind of point lay_out_window needs to place each
 * monitor relative to the window. fit_clock and fit_form deal with height alone: each tries the
 * natural sizes first and gives up space in fixed steps.
 */
#include "screen/layout.hpp"

#include <algorithm>
#include <limits>

namespace orlune::screen {

namespace {

long long area_of(const Rect& rect) {
  // Widened before multiplying: 50000 by 50000 is 2,500,000,000, more than a 32-bit int holds. A
  // negative side counts as 0.
  return static_cast<long long>(std::max(0, rect.width)) * std::max(0, rect.height);
}

// The default rule: the largest by logical area; on a tie the leftmost,
// then the topmost. Stable, so two identical monitors keep their order.
std::size_t default_login_monitor(std::span<const MonitorGeometry> monitors) {
  // The list must not be empty, as index 0 is returned unchecked; lay_out_window returns before
  // calling this when there is no monitor.
  std::size_t best = 0;
  for (std::size_t index = 1; index < monitors.size(); ++index) {
    const Rect& candidate = monitors[index].area;
    const Rect& chosen = monitors[best].area;
    const long long candidate_area = area_of(candidate);
    const long long chosen_area = area_of(chosen);
    if (candidate_area != chosen_area) {
      if (candidate_area > chosen_area) best = index;
    } else if (candidate.x != chosen.x) {
      if (candidate.x < chosen.x) best = index;
    } else if (candidate.y < chosen.y) {
      best = index;
    }
  }
  return best;
}

Rect relative_to(const Rect& rect, Point origin) {
  // With the window's corner at x = -1920, a monitor at x = 0 lands at 0 - (-1920) = 1920 inside
  // the window.
  return Rect{rect.x - origin.x, rect.y - origin.y, rect.width, rect.height};
}

}  // namespace

std::optional<WindowLayout> lay_out_window(std::span<const MonitorGeometry> monitors,
                                           Point window_origin,
                                           std::string_view configured_monitor) {
  if (monitors.empty()) return std::nullopt;
  WindowLayout layout;
  std::optional<std::size_t> named;
  if (!configured_monitor.empty()) {
    // If two monitors bear the same connector, the first in the list is taken.
    auto found = std::ranges::find(monitors, configured_monitor, &MonitorGeometry::connector);
    if (found != monitors.end()) {
      named = static_cast<std::size_t>(found - monitors.begin());
    } else {
      layout.configured_monitor_missing = true;
    }
  }
  layout.login_monitor = named.value_or(default_login_monitor(monitors));
  layout.login = relative_to(monitors[layout.login_monitor].area, window_origin);
  layout.wallpapers.reserve(monitors.size());
  for (const MonitorGeometry& monitor : monitors) {
    // The order must match `monitors`, since login_monitor indexes that list. A scale below 1
    // counts as 1.
    layout.wallpapers.push_back(
        WallpaperArea{relative_to(monitor.area, window_origin), std::max(1, monitor.scale)});
  }
  return layout;
}

std::optional<Point> spanning_window_origin(std::span<const MonitorGeometry> monitors,
                                            Size window_size) {
  if (monitors.empty()) return std::nullopt;
  int left = std::numeric_limits<int>::max();
  int top = std::numeric_limits<int>::max();
  int right = std::numeric_limits<int>::min();
  int bottom = std::numeric_limits<int>::min();
  for (const MonitorGeometry& monitor : monitors) {
    left = std::min(left, monitor.area.x);
    top = std::min(top, monitor.area.y);
    right = std::max(right, monitor.area.x + monitor.area.width);
    bottom = std::max(bottom, monitor.area.y + monitor.area.height);
  }
  // Monitors of 1920x1080 at (0, 0) and 1280x1024 at (1920, 0) span 3200x1080, so a 1920x1080
  // window is refused and a 3200x1080 one stands at (0, 0).
  if (window_size.width < right - left || window_size.height < bottom - top) return std::nullopt;
  return Point{left, top};
}

std::string connector_list(std::span<const MonitorGeometry> monitors) {
  std::string names;
  for (const MonitorGeometry& monitor : monitors) {
    if (!names.empty()) names += ",";
    names += monitor.connector.empty() ? "?" : monitor.connector;
  }
  return names;
}

ClockFit fit_clock(const ClockSizes& natural, int available_height) {
  const int available = std::max(0, available_height);
  const int time_only = natural.top_margin + natural.time_height;
  // The spacing counts only when there is a date to set apart.
  const int with_date =
      natural.date_height > 0 ? time_only + natural.spacing + natural.date_height : time_only;
  const bool has_date = natural.date_height > 0;
  if (with_date <= available) return ClockFit{1.0, true, has_date, with_date};
  // Tries one arrangement: shrinks it to the space available, or gives nothing when that needs a
  // scale below `smallest`. A shrunk block reports the whole available height as its own.
  auto scaled = [&](int height, bool date, double smallest) -> std::optional<ClockFit> {
    if (height <= 0) return std::nullopt;
    const double scale = std::min(1.0, static_cast<double>(available) / height);
    if (scale < smallest) return std::nullopt;
    return ClockFit{scale, true, date, scale < 1.0 ? available : height};
  };
  // With a margin of 40, time 80, spacing 10 and date 20, the block is 150 high, or 120 without
  // the date. In 100 it keeps the date at 100 / 150 = 0.67; in 80 that would be 0.53, so the time
  // stands alone at 80 / 120 = 0.67; in 40 even that is 0.33, and the clock hides.
  if (has_date) {
    if (auto fit = scaled(with_date, true, kSmallestDateScale)) return *fit;
  }
  if (auto fit = scaled(time_only, false, kSmallestClockScale)) return *fit;
  return ClockFit{1.0, false, false, 0};
}

FormFit fit_form(const FormSizes& natural, int available_height) {
  FormFit fit;
  int deficit =
      natural.panel_height + natural.bar_height + kBarBottomMargin - std::max(0, available_height);
  if (deficit <= 0) return fit;
  if (natural.panel_gaps > 0) {
    const int closest = kPanelSpacing - kClosestPanelSpacing;
    // Rounded up, so that the gaps together free at least the deficit. A panel of 400 with 5 gaps
    // and a bar of 40 need 476 with the margin; in 450 the deficit is 26, each gap gives (26 + 4)
    // / 5 = 6, and the spacing becomes 10.
    const int per_gap = std::min(closest, (deficit + natural.panel_gaps - 1) / natural.panel_gaps);
    fit.panel_spacing = kPanelSpacing - per_gap;
    deficit -= per_gap * natural.panel_gaps;
    if (deficit <= 0) return fit;
  }
  const int margin_room = kBarBottomMargin - kSmallestBarBottomMargin;
  // The same form in 420 lacks 56: the gaps give their limit of 8 each, 40 in all, and the margin
  // gives the other 16, leaving 20. In 400 the margin would have to give 36 but has only 24, so it
  // stops at 12 and the form overflows.
  fit.bar_bottom_margin = kBarBottomMargin - std::min(margin_room, deficit);
  fit.overflows = deficit > margin_room;
  return fit;
}

}  // namespace orlune::screen
