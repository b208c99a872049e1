/*
 * Turns GDK's monitor list into plain geometry and works out window layouts from that cached copy.
 * Signals from the list and from its monitors lead to a reread, which renews the subscriptions,
 * compares the new geometry with the cached one and emits only when they differ. Layout requests
 * use the cache alone, so they see a change once the reread has stored it.
 */
#include "screen/monitors.hpp"

#include <algorithm>
#include <utility>

#include "support/log.hpp"

namespace orlune::screen {

namespace {

constexpr std::string_view kLogTarget = "orlune_greeter::screen::monitors";

}  // namespace

std::vector<MonitorGeometry> read_monitors(const Glib::RefPtr<Gdk::Display>& display) {
  std::vector<MonitorGeometry> monitors;
  if (!display) return monitors;
  auto list = display->get_monitors();
  for (guint index = 0; index < list->get_n_items(); ++index) {
    auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(list->get_object(index));
    if (!monitor || !monitor->is_valid()) continue;
    Gdk::Rectangle geometry;
    monitor->get_geometry(geometry);
    if (geometry.get_width() <= 0 || geometry.get_height() <= 0) continue;
    monitors.push_back(MonitorGeometry{
        .area = {geometry.get_x(), geometry.get_y(), geometry.get_width(), geometry.get_height()},
        .scale = std::max(1, monitor->get_scale_factor()),
        .connector = monitor->get_connector(),
    });
  }
  return monitors;
}

// Without a display the list stays null and the cache empty; nothing is connected, so `watch`
// never meets a null list.
MonitorLayout::MonitorLayout(Glib::RefPtr<Gdk::Display> display, std::string configured_monitor)
    : display_(std::move(display)), configured_monitor_(std::move(configured_monitor)) {
  if (!display_) return;
  list_ = display_->get_monitors();
  list_changed_ = list_->signal_items_changed().connect([this](guint, guint, guint) { reread(); });
  watch();
  monitors_ = read_monitors(display_);
}

// The handlers capture `this`, and GDK's list and monitors can outlive this object, so they are
// cut here.
MonitorLayout::~MonitorLayout() {
  list_changed_.disconnect();
  for (auto& connection : monitor_changed_) connection.disconnect();
}

// A monitor that is added may have no geometry yet, and one whose mode or
// scale changes stays in the list: each monitor's properties are watched.
void MonitorLayout::watch() {
  // Cutting the old connections first keeps a monitor that stays in the list from being connected
  // twice.
  for (auto& connection : monitor_changed_) connection.disconnect();
  monitor_changed_.clear();
  for (guint index = 0; index < list_->get_n_items(); ++index) {
    auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(list_->get_object(index));
    if (!monitor) continue;
    auto changed = [this] { reread(); };
    monitor_changed_.push_back(monitor->property_geometry().signal_changed().connect(changed));
    monitor_changed_.push_back(monitor->property_scale_factor().signal_changed().connect(changed));
    monitor_changed_.push_back(monitor->property_connector().signal_changed().connect(changed));
  }
}

void MonitorLayout::reread() {
  // Comes before the comparison: a new monitor without a size leaves the geometry equal, and the
  // early return would then leave it unwatched when its size arrives.
  watch();
  auto monitors = read_monitors(display_);
  if (monitors == monitors_) return;
  monitors_ = std::move(monitors);
  changed_.emit();
}

WindowLayout MonitorLayout::layout_for(Size size, int scale) {
  auto origin = spanning_window_origin(monitors_, size);
  if (!origin) {
    // One screen: there is no monitor to choose.
    const MonitorGeometry whole{{0, 0, size.width, size.height}, std::max(1, scale), ""};
    return *lay_out_window(std::span(&whole, 1), Point{0, 0}, "");
  }
  WindowLayout layout = *lay_out_window(monitors_, *origin, configured_monitor_);
  if (layout.configured_monitor_missing) {
    const std::string names = connector_list(monitors_);
    // Only the last reported names are kept: with the configured monitor absent throughout, going
    // from A to A and B and back to A logs three times, repeated layouts of A once.
    if (names != reported_monitors_) {
      reported_monitors_ = names;
      log::info(kLogTarget, "configured monitor not found",
                {log::outside("monitor", configured_monitor_), log::outside("monitors", names)});
    }
  }
  return layout;
}

}  // namespace orlune::screen
