// Notifications that GNOME Shell keeps: AddNotification on org.gtk.Notifications, laid out as
// GIO's GNotification serializes one, so that the shell reads it as it reads any application's.
#include "platform/notifications/kept_notification.h"

#include "platform/core/services_names.h"
#include "platform/core/unicode.h"
#include "platform/linux/bus_handles.h"
#include "platform/notifications/session_bus.h"

namespace platform {
namespace {

using bus::BusPtr;
using bus::ErrorSlot;
using bus::MessagePtr;

// AddNotification gets three seconds, in microseconds as sd_bus_call takes them, so a shell the
// bus must start still has time to answer.
constexpr std::uint64_t kCallTimeoutUsec = 3'000'000;

// A failure wins over quiet: with both set the priority is "urgent", and only a quiet success gets
// "low".
const char* priorityOf(const DesktopNotification& notification) {
  if (notification.failure) return "urgent";
  return notification.quiet ? "low" : "normal";
}

// appendButton appends one button: {"label": s, "action": s, "target": as}.
int appendButton(sd_bus_message* m, const char* label, const char* action,
                 const std::vector<std::string>& target) {
  // Each button is its own a{sv} dictionary whose "target" entry is a variant holding an array of
  // strings, so five containers are opened here.
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0 || (r = sd_bus_message_append(m, "{sv}", "label", "s", label)) < 0 ||
      (r = sd_bus_message_append(m, "{sv}", "action", "s", action)) < 0 ||
      (r = sd_bus_message_open_container(m, 'e', "sv")) < 0 ||
      (r = sd_bus_message_append(m, "s", "target")) < 0 ||
      (r = sd_bus_message_open_container(m, 'v', "as")) < 0 ||
      (r = sd_bus_message_open_container(m, 'a', "s")) < 0) {
    return r;
  }
  for (const std::string& text : target) {
    if ((r = sd_bus_message_append(m, "s", text.c_str())) < 0) return r;
  }
  // Four closes, innermost first: the string array, the variant, the "target" entry and the
  // button's dictionary; the item loop above opens nothing, so the count stays fixed.
  for (int level = 0; level < 4; ++level) {
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
  }
  // r here holds the last close's result, which is not negative, so callers test only for below
  // zero.
  return r;
}

int appendButtons(sd_bus_message* m, const DesktopNotification& notification,
                  const KeptNotification& kept) {
  // With neither items nor undo requests no "buttons" entry is written at all, and 0 lets the
  // caller go on.
  if (notification.items.empty() && kept.undo.empty()) return 0;
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r < 0 || (r = sd_bus_message_append(m, "s", "buttons")) < 0 ||
      (r = sd_bus_message_open_container(m, 'v', "aa{sv}")) < 0 ||
      (r = sd_bus_message_open_container(m, 'a', "a{sv}")) < 0) {
    return r;
  }
  // Show in Files comes before Undo whenever both are offered.
  if (!notification.items.empty()) {
    std::vector<std::string> urls;
    for (const Url& item : notification.items) urls.push_back(item.text());
    if ((r = appendButton(m, kShowInFilesLabel, kShowInFilesApplicationAction, urls)) < 0) {
      return r;
    }
  }
  if (!kept.undo.empty() &&
      (r = appendButton(m, kUndoLabel, kUndoApplicationAction, kept.undo)) < 0) {
    return r;
  }
  // Three closes balance the entry, variant and array opened above; the button dictionaries closed
  // themselves in appendButton.
  for (int level = 0; level < 3; ++level) {
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
  }
  return r;
}

// Writes the application id and the notification id as two strings, then the whole property
// dictionary, which is closed here.
int appendNotification(sd_bus_message* m, const DesktopNotification& notification,
                       const KeptNotification& kept) {
  const std::string title = validUtf8(notification.summary);
  const std::string body = validUtf8(notification.body);
  const char* icon = notification.failure ? kFailureIcon : kSuccessIcon;
  int r = sd_bus_message_append(m, "ss", kApplicationId, kept.id.c_str());
  if (r < 0 || (r = sd_bus_message_open_container(m, 'a', "{sv}")) < 0 ||
      (r = sd_bus_message_append(m, "{sv}", "title", "s", title.c_str())) < 0 ||
      (!body.empty() && (r = sd_bus_message_append(m, "{sv}", "body", "s", body.c_str())) < 0) ||
      // A themed icon as g_icon_serialize gives it: ("themed", [names]).
      (r = sd_bus_message_append(m, "{sv}", "icon", "(sv)", "themed", "as", 1, icon)) < 0 ||
      (r = sd_bus_message_append(m, "{sv}", "priority", "s", priorityOf(notification))) < 0 ||
      (r = appendButtons(m, notification, kept)) < 0) {
    return r;
  }
  return sd_bus_message_close_container(m);
}

}  // namespace

// Only the first string of the reply, the server's name, is read; a failed call or read gives an
// empty string.
std::string notificationServerName(sd_bus* bus) {
  ErrorSlot error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(bus, kNotificationsName, kNotificationsPath, kNotificationsName,
                         "GetServerInformation", &error.value, &raw, "") < 0) {
    return {};
  }
  // name points into the reply, and the returned string copies it before reply frees the message.
  MessagePtr reply(raw);
  const char* name = nullptr;
  if (sd_bus_message_read(reply.get(), "s", &name) < 0 || name == nullptr) return {};
  return name;
}

bool addKeptNotification(sd_bus* bus, const DesktopNotification& notification,
                         const KeptNotification& kept) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, kGtkNotificationsName, kGtkNotificationsPath,
                                     kGtkNotificationsName, "AddNotification") < 0) {
    return false;
  }
  // call owns the message from here on, so every early return frees it.
  MessagePtr call(raw);
  if (appendNotification(call.get(), notification, kept) < 0) return false;
  ErrorSlot error;
  raw = nullptr;
  const int result = sd_bus_call(bus, call.get(), kCallTimeoutUsec, &error.value, &raw);
  // The reply carries nothing this code uses, so it is released at once.
  sd_bus_message_unref(raw);
  return result >= 0;
}

// Goes to the freedesktop server, not org.gtk.Notifications, because the progress id came from
// Notify.
bool closeNotification(sd_bus* bus, std::uint32_t id) {
  ErrorSlot error;
  return sd_bus_call_method(bus, kNotificationsName, kNotificationsPath, kNotificationsName,
                            "CloseNotification", &error.value, nullptr, "u", id) >= 0;
}

// Opens its own session bus for this one call, closed when bus leaves scope; any std::exception
// becomes false.
bool sendKeptNotification(const DesktopNotification& notification, const KeptNotification& kept) {
  try {
    const BusPtr bus = openSessionBus();
    return bus && addKeptNotification(bus.get(), notification, kept);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace platform
