#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

#include "screen/layout.hpp"

// The display's monitors as the window's layout sees them, kept up to date
// while monitors come and go.
namespace orlune::screen {

// The display's monitors as plain geometry, in GDK's order; monitors that
// have no size yet are left out.
std::vector<MonitorGeometry> read_monitors(const Glib::RefPtr<Gdk::Display>& display);

// The monitors and the configured login monitor, and where they put the
// window's parts. Shared by the widgets that draw them, which follow its
// changes: the monitor list, a monitor's geometry, scale or name.
class MonitorLayout {
 public:
  MonitorLayout(Glib::RefPtr<Gdk::Display> display, std::string configured_monitor);
  MonitorLayout(const MonitorLayout&) = delete;
  MonitorLayout& operator=(const MonitorLayout&) = delete;
  ~MonitorLayout();

  // Emitted after every change, once the list has been read again.
  sigc::signal<void()>& signal_changed() { return changed_; }

  const std::vector<MonitorGeometry>& monitors() const { return monitors_; }

  // The layout of a window of `size` logical pixels at `scale`. When the
  // window covers every monitor, each monitor has its place in it; when it
  // does not (a compositor that gives it one monitor, or none that GDK
  // knows of), the window is one screen of its own. Says once per monitor
  // list, in the log, that a configured monitor is not there.
  WindowLayout layout_for(Size size, int scale);

 private:
  void watch();
  void reread();

  Glib::RefPtr<Gdk::Display> display_;
  const std::string configured_monitor_;
  Glib::RefPtr<Gio::ListModel> list_;
  sigc::connection list_changed_;
  std::vector<sigc::connection> monitor_changed_;
  sigc::signal<void()> changed_;
  std::vector<MonitorGeometry> monitors_;
  // The monitors named in the last "configured monitor not found" line.
  std::string reported_monitors_;
};

}  // namespace orlune::screen
