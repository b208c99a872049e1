#include "ui/power_menu.hpp"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "support/glib_error.hpp"
#include "support/log.hpp"
#include "ui/accessible_names.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

namespace {

const char* method_name(PowerAction action) {
  switch (action) {
    case PowerAction::PowerOff:
      return "PowerOff";
    case PowerAction::Reboot:
      return "Reboot";
    case PowerAction::Suspend:
      return "Suspend";
  }
  return "PowerOff";
}

// One click's exchange with logind. The connection, the call and the time
// limit race; whichever ends it first reports, and the others find it over.
struct PowerCall {
  PowerAction action;
  std::function<void()> finished;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* connection = nullptr;
  guint timer = 0;
  bool over = false;

  PowerCall(PowerAction chosen, std::function<void()> on_finished)
      : action(chosen), finished(std::move(on_finished)) {}
  PowerCall(const PowerCall&) = delete;
  PowerCall& operator=(const PowerCall&) = delete;
  ~PowerCall() {
    if (connection != nullptr) {
      // A private connection, closed here: the shared system-bus singleton
      // would outlive the click and keep a socket open for nothing.
      g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_object_unref(cancellable);
  }
};

using CallRef = std::shared_ptr<PowerCall>;

// Each pending callback owns a reference of its own.
gpointer hold(const CallRef& call) { return new CallRef(call); }
CallRef release(gpointer data) {
  auto* held = static_cast<CallRef*>(data);
  CallRef call = std::move(*held);
  delete held;
  return call;
}

void finish(const CallRef& call, std::optional<std::string> failure) {
  if (call->over) return;
  call->over = true;
  if (call->timer != 0) {
    g_source_remove(call->timer);
    call->timer = 0;
  }
  // Whatever still runs (a handshake, a call) is of no use any more.
  g_cancellable_cancel(call->cancellable);
  if (failure) {
    log::warn("orlune_greeter::ui::login", "power action failed",
              {log::outside("error", "could not connect to system bus: " + *failure)});
  }
  if (call->finished) call->finished();
}

void on_called(GObject* source, GAsyncResult* result, gpointer data) {
  CallRef call = release(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    finish(call, std::nullopt);
  } else {
    finish(call, take_error_text(error, "unknown error"));
  }
}

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  CallRef call = release(data);
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
  if (connection == nullptr) {
    finish(call, take_error_text(error, "unknown error"));
    return;
  }
  call->connection = connection;
  if (call->over) return;
  // `true` is logind's "interactive" flag.
  g_dbus_connection_call(connection, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", method_name(call->action),
                         g_variant_new("(b)", TRUE), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         static_cast<int>(kPowerActionLimit.count()), call->cancellable, on_called,
                         hold(call));
}

gboolean on_time_limit(gpointer data) {
  const CallRef& call = *static_cast<CallRef*>(data);
  call->timer = 0;
  finish(call, "no answer within " + std::to_string(kPowerActionLimit.count() / 1000) + " s");
  return G_SOURCE_REMOVE;
}

}  // namespace

void run_power_action(PowerAction action, std::function<void()> finished) {
  auto call = std::make_shared<PowerCall>(action, std::move(finished));
  // The system bus address: DBUS_SYSTEM_BUS_ADDRESS, else the well-known
  // socket. Only the environment is read here; nothing waits.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (address == nullptr) {
    finish(call, take_error_text(error, "unknown error"));
    return;
  }
  call->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kPowerActionLimit.count()), on_time_limit, hold(call),
      [](gpointer data) { delete static_cast<CallRef*>(data); });
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, call->cancellable, on_connected, hold(call));
  g_free(address);
}

PowerMenu::PowerMenu() : items_(Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4)) {
  set_name("power-menu");
  set_icon_name("system-shutdown-symbolic");
  // TRANSLATORS: tooltip of the button that opens the power menu.
  set_tooltip_text(_("Power"));
  set_accessible_name(*this, _("Power"));
  set_accessible_shortcut(*this, "F10");
  add_css_class("power-button");
  items_->set_margin(8);
  const std::pair<const char*, PowerAction> entries[] = {
      // TRANSLATORS: the power menu's items, actions on the whole machine.
      {N_("Shutdown"), PowerAction::PowerOff},
      {N_("Restart"), PowerAction::Reboot},
      {N_("Suspend"), PowerAction::Suspend},
  };
  for (const auto& [label, action] : entries) {
    auto* item = Gtk::make_managed<Gtk::Button>(_(label));
    item->set_halign(Gtk::Align::FILL);
    item->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &PowerMenu::run), action));
    items_->append(*item);
  }
  auto* popover = Gtk::make_managed<Gtk::Popover>();
  popover->set_child(*items_);
  name_popover(*popover, _("Power"));
  set_popover(*popover);
}

void PowerMenu::open() {
  popup();
  if (Gtk::Widget* first = items_->get_first_child()) first->grab_focus();
}

void PowerMenu::run(PowerAction action) {
  set_items_sensitive(false);
  // logind may answer after the window has gone; the tracked slot then
  // does nothing.
  sigc::slot<void()> finished = sigc::track_object([this] { set_items_sensitive(true); }, *this);
  run_power_action(action, [finished] { finished(); });
}

void PowerMenu::set_items_sensitive(bool sensitive) {
  for (auto* item = items_->get_first_child(); item != nullptr; item = item->get_next_sibling()) {
    item->set_sensitive(sensitive);
  }
}

}  // namespace orlune::ui
