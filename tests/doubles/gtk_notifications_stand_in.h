#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"

namespace platform::testing {

// KeptButton is one button of an AddNotification call: its label, its action and the action's
// target (a list of strings; empty when it has none or another kind).
struct KeptButton {
  std::string label;
  std::string action;
  std::vector<std::string> target;
  bool operator==(const KeptButton&) const = default;
};

// AddedNotification is one org.gtk.Notifications AddNotification call as the stand-in received
// it.
struct AddedNotification {
  int senderPid = -1;  // the process that sent it
  std::string applicationId;
  std::string id;
  std::string title;
  std::string body;
  std::string priority;
  std::vector<std::string> icon;  // a themed icon's names ("themed", [names])
  std::vector<KeptButton> buttons;
};

// GtkNotificationsStandIn stands in for GNOME Shell's org.gtk.Notifications on a test's private
// bus: on a connection and a thread of its own it owns the name, records every AddNotification
// and answers it, and answers RemoveNotification. As GNOME Shell, it refuses a notification of
// an application without a desktop entry, "<id>.desktop" in `applications`, with the error
// org.gtk.Notifications.InvalidApp (and records nothing). Throws Error when the bus cannot be
// reached or the name cannot be had.
class GtkNotificationsStandIn {
 public:
  GtkNotificationsStandIn(const std::string& address, std::filesystem::path applications);
  ~GtkNotificationsStandIn();
  GtkNotificationsStandIn(const GtkNotificationsStandIn&) = delete;
  GtkNotificationsStandIn& operator=(const GtkNotificationsStandIn&) = delete;

  std::vector<AddedNotification> added() const;
  // waitForAdded: true once at least `count` calls have arrived, false when `timeout` passed.
  bool waitForAdded(std::size_t count, Seconds timeout) const;

 private:
  class Server;
  std::unique_ptr<Server> server_;
};

// activateAction does what GNOME Shell does when a button of a kept notification is clicked:
// org.freedesktop.Application.ActivateAction(`action`, [`target`], {}) on the application
// `applicationId` (its object path made from the id), which the bus starts when it is not
// running. Empty when the call succeeded, else the error's name and message.
std::string activateAction(const std::string& address, const std::string& applicationId,
                           const std::string& action, const std::vector<std::string>& target);

}  // namespace platform::testing
