/*
 * Switches the display's monitors off and on through a Wayland protocol, over the connection GDK
 * already has open. The first request to turn off looks for the protocol's manager and remembers
 * the outcome; with a manager, one power object per output is then held for as long as the outputs
 * are off. That set of objects is also the state: non-empty means off, and turning on empties it.
 * A build without the protocol only logs, once.
 */
#include "screen/output_power.hpp"

#include <string_view>
#include <vector>

#include "support/log.hpp"

#ifdef ORLUNE_OUTPUT_POWER
#include <gdk/wayland/gdkwayland.h>
#include <wayland-client.h>

#include "wlr-output-power-management-unstable-v1-client-protocol.h"
#endif

namespace orlune::screen {

namespace {
constexpr std::string_view kTarget = "orlune_greeter::screen::output_power";
}  // namespace

#ifdef ORLUNE_OUTPUT_POWER

// The greeter's own view of the compositor: its objects live on a queue of
// their own, so that asking for the protocol dispatches none of GDK's
// events behind GDK's back.
struct OutputPower::Wayland {
  // GDK's connection, borrowed: it is flushed here but never closed.
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  wl_registry* registry = nullptr;
  // Stays null when the compositor does not announce the protocol.
  zwlr_output_power_manager_v1* manager = nullptr;
  // One for each monitor turned off.
  std::vector<zwlr_output_power_v1*> turned_off;

  explicit Wayland(wl_display* shared_display) : display(shared_display) {
    queue = wl_display_create_queue(display);
    // A new proxy inherits the queue of the object that creates it. Making the registry through a
    // wrapper puts it on the private queue from the start, and with it the manager and power
    // objects made from it, while GDK's display proxy keeps its own queue. The wrapper is needed
    // only for that one call.
    auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
    registry = wl_display_get_registry(wrapped);
    wl_proxy_wrapper_destroy(wrapped);
  }
  Wayland(const Wayland&) = delete;
  Wayland& operator=(const Wayland&) = delete;
  ~Wayland() {
    if (manager != nullptr) zwlr_output_power_manager_v1_destroy(manager);
    // The proxies go before the queue they are attached to.
    wl_registry_destroy(registry);
    wl_display_flush(display);
    wl_event_queue_destroy(queue);
  }

  void set_all(zwlr_output_power_v1_mode mode) {
    for (zwlr_output_power_v1* power : turned_off) zwlr_output_power_v1_set_mode(power, mode);
  }
};

namespace {

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* wayland = static_cast<OutputPower::Wayland*>(data);
  // Called once for each global the compositor announces; all but the power manager are passed
  // over.
  if (std::string_view(interface) != zwlr_output_power_manager_v1_interface.name) return;
  wayland->manager = static_cast<zwlr_output_power_manager_v1*>(
      wl_registry_bind(registry, name, &zwlr_output_power_manager_v1_interface, 1));
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{on_global, on_global_remove};

}  // namespace

OutputPower::OutputPower(Glib::RefPtr<Gdk::Display> display) : display_(std::move(display)) {}

// The power objects must be destroyed while the connection state in `wayland_` still exists, and
// `turn_on` does that before the members go.
OutputPower::~OutputPower() { turn_on(); }

void OutputPower::turn_off() {
  if (!asked_) {
    // Set before the backend check, so a display that is not Wayland is not examined again.
    asked_ = true;
    GdkDisplay* gdk_display = display_->gobj();
    if (!GDK_IS_WAYLAND_DISPLAY(gdk_display)) return;
    wayland_ = std::make_unique<Wayland>(gdk_wayland_display_get_wl_display(gdk_display));
    wl_registry_add_listener(wayland_->registry, &kRegistryListener, wayland_.get());
    // The compositor announces its globals before it answers the round trip, so `manager` is
    // settled when this returns. The listener has to be attached before it.
    wl_display_roundtrip_queue(wayland_->display, wayland_->queue);
    log::info(kTarget, wayland_->manager != nullptr
                           ? "outputs can be switched off"
                           : "compositor cannot switch outputs off; the screen only goes black");
  }
  // A second call while the outputs are off stops here, so no output gets a second power object.
  if (!wayland_ || wayland_->manager == nullptr || !wayland_->turned_off.empty()) return;
  auto monitors = display_->get_monitors();
  for (guint at = 0; at < monitors->get_n_items(); ++at) {
    auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(at));
    if (!monitor) continue;
    wl_output* output = gdk_wayland_monitor_get_wl_output(monitor->gobj());
    if (output == nullptr) continue;
    wayland_->turned_off.push_back(
        zwlr_output_power_manager_v1_get_output_power(wayland_->manager, output));
  }
  wayland_->set_all(ZWLR_OUTPUT_POWER_V1_MODE_OFF);
  // GDK sleeps as well now and would not send them for us.
  wl_display_flush(wayland_->display);
}

void OutputPower::turn_on() {
  if (!wayland_ || wayland_->turned_off.empty()) return;
  wayland_->set_all(ZWLR_OUTPUT_POWER_V1_MODE_ON);
  // Requests arrive in the order they were made, so each output is told to turn on before its
  // power object goes.
  for (zwlr_output_power_v1* power : wayland_->turned_off) zwlr_output_power_v1_destroy(power);
  wayland_->turned_off.clear();
  wl_display_flush(wayland_->display);
  // Their "mode" answers are not needed.
  wl_display_dispatch_queue_pending(wayland_->display, wayland_->queue);
}

#else

// Built without the protocol's description: the window goes black, and
// the monitors stay as they are.
struct OutputPower::Wayland {};

OutputPower::OutputPower(Glib::RefPtr<Gdk::Display> display) : display_(std::move(display)) {}

OutputPower::~OutputPower() = default;

void OutputPower::turn_off() {
  // Here the flag only limits the message to one.
  if (asked_) return;
  asked_ = true;
  log::info(kTarget, "built without output power management; the screen only goes black");
}

void OutputPower::turn_on() {}

#endif

}  // namespace orlune::screen
