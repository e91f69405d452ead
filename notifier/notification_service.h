#pragma once

#include <string_view>

// The notifier's service mode: `tonebrook-notify --gapplication-service`, which the session bus
// starts as platform::kApplicationId (package/app.tonebrook.Tonebrook.service) when GNOME Shell
// activates a button of a notification it keeps (platform::KeptNotification).
namespace host {

inline constexpr std::string_view kServiceOption = "--gapplication-service";

// runNotificationService owns kApplicationId on the session bus as a GApplication service and
// serves its actions until ten seconds pass without one:
// - "undo" (target: request identifiers, `as`) undoes those requests, as the notifier's "Undo"
//   does (undoRequests), and tells how it went in the notification's place
//   (platform::sendKeptNotification with the first identifier as its id; where GNOME Shell no
//   longer takes it, platform::showNotification);
// - "show-in-files" (target: file URLs, `as`) shows them (platform::showInFiles).
// A target that is not one is logged and left. Returns the exit status of the service.
int runNotificationService();

}  // namespace host
