#include "ui/power.hpp"

#include <giomm.h>

#include <expected>
#include <string>

#include "support/log.hpp"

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

// The system bus address: DBUS_SYSTEM_BUS_ADDRESS, else the well-known
// socket. giomm has no wrapper for this lookup.
std::expected<std::string, std::string> system_bus_address() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (address == nullptr) {
    std::string description = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(std::move(description));
  }
  std::string text(address);
  g_free(address);
  return text;
}

std::expected<void, std::string> call_logind(PowerAction action) {
  auto address = system_bus_address();
  if (!address) return std::unexpected(address.error());
  try {
    // A private connection, closed below: the shared system-bus singleton
    // would outlive the click and keep a socket open for nothing.
    auto connection = Gio::DBus::Connection::create_for_address_sync(
        *address, Gio::DBus::ConnectionFlags::AUTHENTICATION_CLIENT |
                      Gio::DBus::ConnectionFlags::MESSAGE_BUS_CONNECTION);
    std::expected<void, std::string> outcome;
    try {
      // The proxy serves one call: loading logind's properties or watching
      // its signals would only add round trips while the window waits.
      auto proxy = Gio::DBus::Proxy::create_sync(connection, "org.freedesktop.login1",
                                                 "/org/freedesktop/login1",
                                                 "org.freedesktop.login1.Manager", {},
                                                 Gio::DBus::ProxyFlags::DO_NOT_LOAD_PROPERTIES |
                                                     Gio::DBus::ProxyFlags::DO_NOT_CONNECT_SIGNALS);
      // `true` is logind's "interactive" flag. GDBus's default timeout
      // (25 s) bounds the wait for the reply.
      auto interactive = Glib::Variant<bool>::create(true);
      proxy->call_sync(method_name(action), Glib::VariantContainerBase::create_tuple(interactive));
    } catch (const Glib::Error& error) {
      outcome = std::unexpected(std::string(error.what()));
    }
    try {
      connection->close_sync();
    } catch (const Glib::Error&) {
      // Already closed by the peer; nothing is left to release.
    }
    return outcome;
  } catch (const Glib::Error& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace

void run_power_action(PowerAction action) {
  if (auto outcome = call_logind(action); !outcome) {
    log::warn("orlune_greeter::ui::login", "power action failed",
              {log::bare("error", "could not connect to system bus: " + outcome.error())});
  }
}

}  // namespace orlune::ui
