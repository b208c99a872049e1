#include "screen/first_frame.hpp"

#include <memory>
#include <utility>

namespace orlune::screen {

namespace {

void connect_after_paint(Gtk::Widget& widget, std::function<void()> action) {
  const Glib::RefPtr<Gdk::FrameClock> clock = widget.get_frame_clock();
  if (!clock) {
    action();
    return;
  }
  // gtkmm does not wrap "after-paint"; a handler of "paint" run after the
  // others comes once the surface has rendered its frame.
  auto connection = std::make_shared<sigc::connection>();
  *connection = clock->signal_paint().connect(sigc::track_obj(
                                                  [connection, action = std::move(action)] {
                                                    // The slot, and with it this lambda, may go
                                                    // with the connection.
                                                    const std::function<void()> run = action;
                                                    connection->disconnect();
                                                    run();
                                                  },
                                                  widget),
                                              /*after=*/true);
}

}  // namespace

void after_next_paint(Gtk::Widget& widget, std::function<void()> action) {
  if (widget.get_realized()) {
    connect_after_paint(widget, std::move(action));
    return;
  }
  auto connection = std::make_shared<sigc::connection>();
  *connection = widget.signal_realize().connect([&widget, connection, action = std::move(action)] {
    const std::function<void()> run = action;
    connection->disconnect();
    connect_after_paint(widget, run);
  });
}

}  // namespace orlune::screen
