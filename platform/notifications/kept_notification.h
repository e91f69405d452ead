#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "platform/notifications/notification.h"

// GNOME Shell's side of the notifications: org.gtk.Notifications, which keeps a notification's
// buttons working after its sender has left, by activating them on the application's bus
// service.
namespace platform {

// notificationServerName: the name the notification server gives (GetServerInformation), such
// as kGnomeShellServerName; empty when it does not answer.
std::string notificationServerName(sd_bus* bus);

// addKeptNotification: the AddNotification call of sendKeptNotification on `bus`; false when
// the server refused it (GNOME Shell does when no desktop entry of kApplicationId is installed).
bool addKeptNotification(sd_bus* bus, const DesktopNotification& notification,
                         const KeptNotification& kept);

// closeNotification closes the freedesktop notification `id` (CloseNotification); false when
// the server refused.
bool closeNotification(sd_bus* bus, std::uint32_t id);

}  // namespace platform
