#pragma once

// Making the session bus see an activation file written after it started.
namespace platform {

// reloadSessionBus asks the session bus to read its configuration and service folders again
// (org.freedesktop.DBus.ReloadConfig) and waits for its answer, for an activation file written
// after the bus started. dbus-daemon also reads its folders again on its own when asked for a
// name it does not know, even one that did not exist at its start (seen with dbus-daemon 1.14),
// but a bus implementation need not. True when the bus reloaded; false when it cannot be
// reached or refuses. Never throws.
bool reloadSessionBus();

}  // namespace platform
