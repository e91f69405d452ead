#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/url.h"

namespace platform {

// DesktopNotification is one notification of a Tonebrook program.
struct DesktopNotification {
  std::string summary;
  std::string body;      // plain text, lines separated by "\n"
  bool failure = false;  // something went wrong: critical urgency and an error icon
  // items: files to offer with the action "Show in Files", which shows them in the file
  // manager; none, no action.
  std::vector<Url> items;
  // replaces: the notification shown until now for the same work (its progress), which this
  // one takes the place of; 0 for a new one.
  std::uint32_t replaces = 0;
  bool quiet = false;  // said in passing, nothing went wrong: low urgency (not with `failure`)
};

// The look of a notification: urgency (the "urgency" hint) and icon.
inline constexpr unsigned char kLowUrgency = 0;
inline constexpr unsigned char kNormalUrgency = 1;
inline constexpr unsigned char kCriticalUrgency = 2;
inline constexpr const char* kSuccessIcon = "audio-x-generic";
inline constexpr const char* kFailureIcon = "dialog-error";
inline constexpr const char* kShowInFilesAction = "show-in-files";
inline constexpr const char* kShowInFilesLabel = "Show in Files";
inline constexpr const char* kUndoAction = "undo";
inline constexpr const char* kUndoLabel = "Undo";

// UndoHandler undoes what a notification told of and gives the notification that takes its
// place, telling how that went.
using UndoHandler = std::function<DesktopNotification()>;

// KeptNotification is what a server that keeps a notification's actions working after its
// sender has left needs (GNOME Shell, through org.gtk.Notifications, where it activates them
// on kApplicationId's bus service): the notification's id among Tonebrook's, which a later one
// of the same id replaces, and the requests its "Undo" undoes (the target of the action
// "app.undo"; none, no Undo). "Show in Files" ("app.show-in-files") targets the items' URLs.
struct KeptNotification {
  std::string id;
  std::vector<std::string> undo;
};

// kGnomeShellServerName: the server name (GetServerInformation) of GNOME Shell, whose
// org.gtk.Notifications takes notifications that `KeptNotification` describes.
inline constexpr const char* kGnomeShellServerName = "gnome-shell";
inline constexpr const char* kUndoApplicationAction = "app.undo";
inline constexpr const char* kShowInFilesApplicationAction = "app.show-in-files";

// NotificationChannel says how a notification reached the user.
enum class NotificationChannel {
  notificationServer,  // org.freedesktop.Notifications on the session bus
  zenity,
  kdialog,
  none,  // nothing answered: the caller's own report (standard error, log) is all there is
};

// NotificationResult: the channel, and what went wrong after the notification was shown (the
// file manager did not show the items), empty when nothing did.
struct NotificationResult {
  NotificationChannel channel = NotificationChannel::none;
  std::string problem;
};

// showNotification shows `notification` on the desktop: first through the notification server
// of the session bus, else through zenity, else through kdialog (each only when it runs and
// exits with status 0). Never throws.
//
// On the server it is sent as application "Tonebrook" with the hints "urgency" (critical for a
// failure, else normal) and "desktop-entry" (kDesktopEntryName), the icon kFailureIcon or
// kSuccessIcon, the body escaped where the server reads markup, and, when there are items and
// the server offers actions, the action "Show in Files". Then it waits, at most `actionWait`,
// for the user: the action calls org.freedesktop.FileManager1.ShowItems with the items' URLs;
// the notification being closed, or the bus going, ends the wait. Without an action it returns
// at once. With `undo`, the notification also offers "Undo" (kUndoAction): when the user chooses
// it, `undo` runs and what it gives replaces the notification. The session bus is the one that
// started this process (DBUS_STARTER_ADDRESS, when DBUS_STARTER_BUS_TYPE is "session"), else the
// user's session bus.
//
// With `kept`, on GNOME Shell (kGnomeShellServerName), which drops an application's
// notifications when their sender leaves the bus, the notification goes to org.gtk.Notifications
// instead (sendKeptNotification) with its actions as buttons that GNOME Shell activates on
// kApplicationId's service; the progress it `replaces` is closed, and nothing waits here. When
// GNOME Shell refuses it (no desktop entry of kApplicationId installed), the notification server
// takes it as above.
NotificationResult showNotification(const DesktopNotification& notification,
                                    std::chrono::seconds actionWait = std::chrono::seconds(0),
                                    const UndoHandler& undo = {},
                                    const KeptNotification* kept = nullptr);

// sendKeptNotification sends `notification` to org.gtk.Notifications on the session bus as
// kApplicationId's notification `kept.id` (replacing the one of that id), titled with its
// summary, its body as plain text, priority "urgent" for a failure, "low" when quiet, else
// "normal", the icon kFailureIcon or kSuccessIcon, and the buttons "Show in Files"
// (kShowInFilesApplicationAction, target: the items' URLs) when there are items and "Undo"
// (kUndoApplicationAction, target: `kept.undo`) when there are requests to undo. False when no
// server took it. Never throws.
bool sendKeptNotification(const DesktopNotification& notification, const KeptNotification& kept);

// showInFiles shows `items` in the file manager, one org.freedesktop.FileManager1.ShowItems call
// per folder (showItemsCalls), with `activationToken` as the startup id; what went wrong, empty
// when nothing did. Never throws.
std::string showInFiles(const std::vector<Url>& items, const std::string& activationToken = {});

}  // namespace platform
