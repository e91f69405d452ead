#include "platform/notifications/progress_notification.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/core/services_names.h"
#include "platform/notifications/notification.h"
#include "platform/notifications/session_bus.h"

namespace platform {
namespace {

using bus::MessagePtr;

// Notification servers redraw on each update; twice a second reads as live.
constexpr Seconds kUpdateInterval{0.5};
// How long the end of a stretch of work waits for the id of a progress notification just sent;
// a notification server answers in milliseconds.
constexpr Seconds kIdWait{0.5};
constexpr const char* kApplicationName = "Tonebrook";
// NotificationClosed's reason when the user dismissed it.
constexpr std::uint32_t kDismissedByUser = 2;

MonotonicTime fromBusTime(std::uint64_t microseconds) {
  return MonotonicTime(Seconds(static_cast<double>(microseconds) / 1e6));
}

}  // namespace

bool sendCancel(const std::vector<std::string>& requests) {
  bus::BusPtr bus = openSessionBus();
  if (!bus) return false;
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_signal(bus.get(), &raw, kConverterPath, kConverterInterface,
                                kConverterCancelSignal) < 0) {
    return false;
  }
  MessagePtr signal(raw);
  std::vector<const char*> texts;
  for (const std::string& request : requests) texts.push_back(request.c_str());
  texts.push_back(nullptr);
  return sd_bus_message_append_strv(signal.get(), const_cast<char**>(texts.data())) >= 0 &&
         sd_bus_send(bus.get(), signal.get(), nullptr) >= 0 && sd_bus_flush(bus.get()) >= 0;
}

std::unique_ptr<ProgressNotification> ProgressNotification::connect(RunLoop& loop,
                                                                    CancelHandler cancel) {
  bus::BusPtr bus = openSessionBus();
  if (!bus) return nullptr;
  std::unique_ptr<ProgressNotification> link(
      new ProgressNotification(loop, std::move(bus), std::move(cancel)));
  sd_bus_slot* slot = nullptr;
  if (sd_bus_match_signal(link->bus_.get(), &slot, nullptr, kNotificationsPath, kNotificationsName,
                          nullptr, &onServerSignal, link.get()) >= 0) {
    link->serverSignals_.reset(slot);
  }
  slot = nullptr;
  if (sd_bus_match_signal(link->bus_.get(), &slot, nullptr, kConverterPath, kConverterInterface,
                          kConverterCancelSignal, &onCancelSignal, link.get()) >= 0) {
    link->cancelSignals_.reset(slot);
  }
  loop.addSource(*link);
  return link;
}

ProgressNotification::ProgressNotification(RunLoop& loop, bus::BusPtr bus, CancelHandler cancel)
    : loop_(loop), bus_(std::move(bus)), cancel_(std::move(cancel)) {}

ProgressNotification::~ProgressNotification() {
  loop_.removeSource(*this);
}

void ProgressNotification::show(const ProgressText& text) {
  if (closedByUser_) return;
  // While the first Notify is unanswered its id is unknown: a second one would show twice.
  if (awaitingId_ || RunLoop::now() - lastSent_ < kUpdateInterval) {
    heldBack_ = text;
    return;
  }
  send(text);
}

std::uint32_t ProgressNotification::finish() {
  heldBack_.reset();
  closedByUser_ = false;
  // A Notify still out carries the id the outcome must replace: work that ends as soon as it is
  // shown would otherwise leave its progress beside the outcome, and hand that id to the next
  // outcome. Its answer is awaited, briefly; one later than that is not heard.
  const MonotonicTime until = RunLoop::now() + kIdWait;
  while (awaitingId_ && RunLoop::now() < until) {
    const int processed = sd_bus_process(bus_.get(), nullptr);
    if (processed < 0) break;
    if (processed > 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - RunLoop::now());
    if (left.count() > 0) sd_bus_wait(bus_.get(), static_cast<std::uint64_t>(left.count()));
  }
  if (awaitingId_) {
    pendingCall_.reset();
    awaitingId_ = false;
  }
  return std::exchange(id_, 0);
}

void ProgressNotification::send(const ProgressText& text) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus_.get(), &raw, kNotificationsName, kNotificationsPath,
                                     kNotificationsName, "Notify") < 0) {
    return;
  }
  MessagePtr call(raw);
  const std::int32_t value = std::clamp(text.percent, 0, 100);
  if (sd_bus_message_append(call.get(), "susss", kApplicationName, id_, kSuccessIcon,
                            text.summary.c_str(), text.body.c_str()) < 0 ||
      sd_bus_message_append(call.get(), "as", 2, kCancelAction, kCancelLabel) < 0 ||
      sd_bus_message_append(call.get(), "a{sv}", 3, "urgency", "y", kNormalUrgency, "desktop-entry",
                            "s", kDesktopEntryName, "value", "i", value) < 0 ||
      // Shown for as long as the work goes on; the outcome takes its place.
      sd_bus_message_append(call.get(), "i", std::int32_t{0}) < 0) {
    return;
  }
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_async(bus_.get(), &slot, call.get(), &onNotifySent, this, 0) < 0) return;
  pendingCall_.reset(slot);
  awaitingId_ = true;
  lastSent_ = RunLoop::now();
}

int ProgressNotification::onNotifySent(sd_bus_message* reply, void* self, sd_bus_error*) {
  auto& link = *static_cast<ProgressNotification*>(self);
  std::uint32_t id = 0;
  if (!sd_bus_message_is_method_error(reply, nullptr) &&
      sd_bus_message_read(reply, "u", &id) >= 0) {
    link.id_ = id;
  }
  // Its slot is released by the next send or the destructor, not from inside its own call.
  link.awaitingId_ = false;
  return 0;
}

int ProgressNotification::onServerSignal(sd_bus_message* message, void* self, sd_bus_error*) {
  auto& link = *static_cast<ProgressNotification*>(self);
  std::uint32_t id = 0;
  if (link.id_ == 0 || sd_bus_message_read(message, "u", &id) < 0 || id != link.id_) return 0;
  const char* member = sd_bus_message_get_member(message);
  if (member == nullptr) return 0;
  if (std::string_view(member) == "ActionInvoked") {
    const char* action = nullptr;
    if (sd_bus_message_read(message, "s", &action) >= 0 && action != nullptr &&
        std::string_view(action) == kCancelAction && link.cancel_) {
      link.cancel_({});  // the notification stands for all work in flight
    }
  } else if (std::string_view(member) == "NotificationClosed") {
    std::uint32_t reason = 0;
    // Its id stays: the outcome still takes its place (a server shows it anew where it is gone).
    if (sd_bus_message_read(message, "u", &reason) >= 0 && reason == kDismissedByUser) {
      link.closedByUser_ = true;
    }
  }
  return 0;
}

int ProgressNotification::onCancelSignal(sd_bus_message* message, void* self, sd_bus_error*) {
  auto& link = *static_cast<ProgressNotification*>(self);
  char** list = nullptr;
  if (sd_bus_message_read_strv(message, &list) < 0) return 0;
  std::vector<std::string> requests;
  for (char** id = list; id != nullptr && *id != nullptr; ++id) {
    requests.emplace_back(*id);
    std::free(*id);  // NOLINT(cppcoreguidelines-no-malloc): sd-bus allocates with malloc
  }
  std::free(list);  // NOLINT(cppcoreguidelines-no-malloc)
  if (link.cancel_) link.cancel_(requests);
  return 0;
}

int ProgressNotification::descriptor() const {
  return sd_bus_get_fd(bus_.get());
}

short ProgressNotification::events() const {
  const int wanted = sd_bus_get_events(bus_.get());
  return static_cast<short>(wanted > 0 ? wanted : POLLIN);
}

std::optional<MonotonicTime> ProgressNotification::deadline() const {
  std::optional<MonotonicTime> next;
  std::uint64_t timeout = 0;
  if (sd_bus_get_timeout(bus_.get(), &timeout) >= 0 && timeout != UINT64_MAX) {
    next = fromBusTime(timeout);
  }
  if (heldBack_ && !awaitingId_) {
    const MonotonicTime due = lastSent_ + kUpdateInterval;
    next = next ? std::min(*next, due) : due;
  }
  return next;
}

void ProgressNotification::perform() {
  while (sd_bus_process(bus_.get(), nullptr) > 0) {
  }
  if (heldBack_ && !awaitingId_ && RunLoop::now() - lastSent_ >= kUpdateInterval) {
    const ProgressText text = *std::exchange(heldBack_, std::nullopt);
    send(text);
  }
}

}  // namespace platform
