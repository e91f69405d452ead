/*
 * Opens its own user-bus connection, calls the daemon's ReloadConfig with no arguments, and
 * reports success from the sign of the call's result alone.
 */
#include "platform/client/bus_reload.h"

#include <systemd/sd-bus.h>

#include "platform/linux/bus_handles.h"

namespace platform {

bool reloadSessionBus() {
  sd_bus* opened = nullptr;
  if (sd_bus_open_user(&opened) < 0) return false;
  const bus::BusPtr connection(opened);
  bus::ErrorSlot error;
  sd_bus_message* reply = nullptr;
  const int result =
      sd_bus_call_method(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "ReloadConfig", &error.value, &reply, "");
  // The reply is held only so that it is freed; nothing reads it.
  const bus::MessagePtr answer(reply);
  return result >= 0;
}

}  // namespace platform
