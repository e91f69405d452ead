// The notification server's side of showNotification: one Notify call over sd-bus and, when the
// notification offers "Show in Files", the wait for the user's answer on the same connection.
#include "platform/notifications/notification_server.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/core/services_names.h"
#include "platform/core/unicode.h"
#include "platform/linux/bus_handles.h"
#include "platform/notifications/kept_notification.h"
#include "platform/notifications/session_bus.h"
#include "platform/notifications/show_in_files.h"

namespace platform {
namespace {

constexpr const char* kApplicationName = "Tonebrook";
// A running server answers at once; one that the bus must start gets a few seconds.
constexpr std::uint64_t kNotifyTimeoutUsec = 3'000'000;
// A file manager the bus starts for ShowItems may take longer to come up.
constexpr std::uint64_t kShowItemsTimeoutUsec = 25'000'000;

using bus::BusPtr;
using bus::ErrorSlot;
using bus::MessagePtr;
using bus::SlotPtr;

BusPtr connect(const char* address) {
  sd_bus* raw = nullptr;
  if (sd_bus_new(&raw) < 0) return nullptr;
  BusPtr bus(raw);
  if (sd_bus_set_address(raw, address) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
      sd_bus_start(raw) < 0) {
    return nullptr;
  }
  return bus;
}

// capabilities: what the server says it can do; nullopt when no server answers.
std::optional<std::vector<std::string>> capabilities(sd_bus* bus) {
  ErrorSlot error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(bus, kNotificationsName, kNotificationsPath, kNotificationsName,
                         "GetCapabilities", &error.value, &raw, "") < 0) {
    return std::nullopt;
  }
  MessagePtr reply(raw);
  char** list = nullptr;
  if (sd_bus_message_read_strv(reply.get(), &list) < 0) return std::nullopt;
  std::vector<std::string> names;
  for (char** name = list; name != nullptr && *name != nullptr; ++name) {
    names.emplace_back(*name);
    std::free(*name);  // sd-bus allocates the list with malloc
  }
  std::free(list);
  return names;
}

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

int appendHints(sd_bus_message* m, bool failure, bool quiet) {
  const std::uint8_t urgency = failure ? kCriticalUrgency : quiet ? kLowUrgency : kNormalUrgency;
  return sd_bus_message_append(m, "a{sv}", 2, "urgency", "y", urgency, "desktop-entry", "s",
                               kDesktopEntryName);
}

// Offers: the actions a notification carries.
struct Offers {
  bool showInFiles = false;
  bool undo = false;
  bool any() const { return showInFiles || undo; }
};

int appendActions(sd_bus_message* m, const Offers& offers) {
  if (offers.showInFiles && offers.undo) {
    return sd_bus_message_append(m, "as", 4, kShowInFilesAction, kShowInFilesLabel, kUndoAction,
                                 kUndoLabel);
  }
  if (offers.showInFiles) {
    return sd_bus_message_append(m, "as", 2, kShowInFilesAction, kShowInFilesLabel);
  }
  if (offers.undo) return sd_bus_message_append(m, "as", 2, kUndoAction, kUndoLabel);
  return sd_bus_message_append(m, "as", 0);
}

// Answer is what the server told about our notification while we listened.
struct Answer {
  std::uint32_t id = 0;
  std::string server;   // the unique name that answered Notify
  std::string invoked;  // the action the user chose
  bool closed = false;
  std::string activationToken;
};

int onServerSignal(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  Answer& answer = *static_cast<Answer*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  std::uint32_t id = 0;
  if (sender == nullptr || answer.server != sender || sd_bus_message_read(m, "u", &id) < 0 ||
      id != answer.id) {
    return 0;
  }
  const char* name = sd_bus_message_get_member(m);
  const std::string_view member = name != nullptr ? name : "";
  const char* text = nullptr;
  if (member == "ActionInvoked" && sd_bus_message_read(m, "s", &text) >= 0 && text != nullptr) {
    answer.invoked = text;
  } else if (member == "ActivationToken" && sd_bus_message_read(m, "s", &text) >= 0 &&
             text != nullptr) {
    answer.activationToken = text;
  } else if (member == "NotificationClosed") {
    answer.closed = true;
  }
  return 0;
}

// expireTimeout: a notification whose action is served never expires by itself (0), so the
// action lasts as long as the notification is shown or kept in the server's list; one without
// an action is left to the server's own rule (-1).
std::int32_t expireTimeout(bool offerAction) {
  return offerAction ? 0 : -1;
}

// send: the Notify call; false when the server refused it.
bool send(sd_bus* bus, const DesktopNotification& notification, bool markup, const Offers& offers,
          Answer& answer) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, kNotificationsName, kNotificationsPath,
                                     kNotificationsName, "Notify") < 0) {
    return false;
  }
  MessagePtr call(raw);
  const std::string body = validUtf8(notification.body);
  const char* icon = notification.failure ? kFailureIcon : kSuccessIcon;
  if (sd_bus_message_append(call.get(), "susss", kApplicationName, notification.replaces, icon,
                            validUtf8(notification.summary).c_str(),
                            (markup ? escapeMarkup(body) : body).c_str()) < 0 ||
      appendActions(call.get(), offers) < 0 ||
      appendHints(call.get(), notification.failure, notification.quiet) < 0 ||
      sd_bus_message_append(call.get(), "i", expireTimeout(offers.any())) < 0) {
    return false;
  }
  ErrorSlot error;
  raw = nullptr;
  if (sd_bus_call(bus, call.get(), kNotifyTimeoutUsec, &error.value, &raw) < 0) return false;
  MessagePtr reply(raw);
  const char* sender = sd_bus_message_get_sender(reply.get());
  answer.server = sender != nullptr ? sender : "";
  return sd_bus_message_read(reply.get(), "u", &answer.id) >= 0;
}

// awaitUser serves the bus until the user answers, the notification closes, the bus goes or
// `wait` has passed.
void awaitUser(sd_bus* bus, const Answer& answer, std::chrono::seconds wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  while (answer.invoked.empty() && !answer.closed) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return;  // the connection is gone
    if (processed > 0) continue;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    if (sd_bus_wait(bus, static_cast<std::uint64_t>(left.count())) < 0) return;
  }
}

// showItem asks the file manager to show `item`, selected in its folder; what went wrong, empty
// when nothing did.
std::string showItem(sd_bus* bus, const Url& item, const std::string& token) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, kFileManagerName, kFileManagerPath,
                                     kFileManagerName, "ShowItems") < 0) {
    return "the file manager could not be asked to show the files";
  }
  MessagePtr call(raw);
  if (sd_bus_message_append(call.get(), "as", 1, item.text().c_str()) < 0 ||
      sd_bus_message_append(call.get(), "s", token.c_str()) < 0) {
    return "the file manager could not be asked to show the files";
  }
  ErrorSlot error;
  raw = nullptr;
  const int result = sd_bus_call(bus, call.get(), kShowItemsTimeoutUsec, &error.value, &raw);
  sd_bus_message_unref(raw);
  if (result < 0) return "the file manager did not show the files: " + error.text(result);
  return {};
}

// showItems shows `items` through one ShowItems call per folder (showItemsCalls); the first
// thing that went wrong, empty when nothing did.
std::string showItems(sd_bus* bus, const std::vector<Url>& items, const std::string& token) {
  std::string problem;
  for (const Url& item : showItemsCalls(items)) {
    std::string failed = showItem(bus, item, token);
    if (problem.empty()) problem = std::move(failed);
  }
  return problem;
}

}  // namespace

std::string escapeMarkup(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::optional<std::string> notifyThroughServer(const DesktopNotification& notification,
                                               std::chrono::seconds actionWait,
                                               const UndoHandler& undo,
                                               const KeptNotification* kept) {
  try {
    BusPtr bus = openSessionBus();
    if (!bus) return std::nullopt;
    sd_bus_set_method_call_timeout(bus.get(), kNotifyTimeoutUsec);
    const std::optional<std::vector<std::string>> offers = capabilities(bus.get());
    if (!offers) return std::nullopt;
    if (kept != nullptr && notificationServerName(bus.get()) == kGnomeShellServerName &&
        addKeptNotification(bus.get(), notification, *kept)) {
      // GNOME Shell serves the buttons from now on; the progress goes with it.
      if (notification.replaces != 0 && !closeNotification(bus.get(), notification.replaces)) {
        return "the progress notification could not be closed";
      }
      return std::string();
    }
    const bool actions = actionWait.count() > 0 && has(*offers, "actions");
    const Offers offered{actions && !notification.items.empty(), actions && undo != nullptr};
    Answer answer;
    SlotPtr match;
    if (offered.any()) {
      // Listening before the notification exists, so that no answer can be missed.
      sd_bus_slot* slot = nullptr;
      if (sd_bus_match_signal(bus.get(), &slot, nullptr, kNotificationsPath, kNotificationsName,
                              nullptr, onServerSignal, &answer) < 0) {
        return std::nullopt;
      }
      match.reset(slot);
    }
    const bool markup = has(*offers, "body-markup");
    if (!send(bus.get(), notification, markup, offered, answer)) return std::nullopt;
    if (!offered.any()) return std::string();
    awaitUser(bus.get(), answer, actionWait);
    if (offered.showInFiles && answer.invoked == kShowInFilesAction) {
      return showItems(bus.get(), notification.items, answer.activationToken);
    }
    if (offered.undo && answer.invoked == kUndoAction) {
      // What was undone takes the outcome's place; nothing is left to offer.
      DesktopNotification undone = undo();
      undone.replaces = answer.id;
      Answer told;
      if (!send(bus.get(), undone, markup, {}, told)) return "the outcome of Undo was not shown";
    }
    return std::string();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string showInFiles(const std::vector<Url>& items, const std::string& activationToken) {
  try {
    const BusPtr bus = openSessionBus();
    if (!bus) return "the file manager could not be asked to show the files: no session bus";
    return showItems(bus.get(), items, activationToken);
  } catch (const std::exception& error) {
    return std::string("the file manager could not be asked to show the files: ") + error.what();
  }
}

bus::BusPtr openSessionBus() {
  const char* type = std::getenv("DBUS_STARTER_BUS_TYPE");    // NOLINT(concurrency-mt-unsafe)
  const char* starter = std::getenv("DBUS_STARTER_ADDRESS");  // NOLINT(concurrency-mt-unsafe)
  if (type != nullptr && starter != nullptr && std::string_view(type) == "session") {
    if (BusPtr bus = connect(starter)) return bus;
  }
  sd_bus* raw = nullptr;
  if (sd_bus_open_user(&raw) < 0) return nullptr;
  return BusPtr(raw);
}

}  // namespace platform
