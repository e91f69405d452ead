#include "platform/notifications/progress_notification.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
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
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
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
  texts.reserve(requests.size() + 1);
  for (const std::string& request : requests) texts.push_back(request.c_str());
  texts.push_back(nullptr);
  return sd_bus_message_append_strv(signal.get(), const_cast<char**>(texts.data())) >= 0 &&
         sd_bus_send(bus.get(), signal.get(), nullptr) >= 0 && sd_bus_flush(bus.get()) >= 0;
}

bool drawsValueBesideText(std::string_view serverName) {
  return serverName == "dunst" || serverName == "Plasma";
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
  // Only the two names it shows on: a desktop's bus changes owners all the time.
  for (const char* name : {kNotificationsName, kJobViewServerName}) {
    const std::string rule = std::string("type='signal',sender='") + kBusName + "',path='" +
                             kBusPath + "',interface='" + kBusName +
                             "',member='NameOwnerChanged',arg0='" + name + "'";
    slot = nullptr;
    if (sd_bus_add_match(link->bus_.get(), &slot, rule.c_str(), &onOwnerChanged, link.get()) >= 0) {
      link->ownerSignals_.emplace_back(slot);
    }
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
  lastText_ = text;
  if (closedByUser_) return;
  if (way_ == Way::undecided) {
    heldBack_ = text;
    choose();
    return;
  }
  // While the first Notify is unanswered its id is unknown: a second one would show twice.
  if (way_ == Way::choosing || awaitingId_ || RunLoop::now() - lastSent_ < kUpdateInterval) {
    heldBack_ = text;
    return;
  }
  send(text);
}

std::uint32_t ProgressNotification::finish(const std::string& problem) {
  heldBack_.reset();
  lastText_.reset();
  closedByUser_ = false;
  // A Notify still out carries the id the outcome must replace: work that ends as soon as it is
  // shown would otherwise leave its progress beside the outcome. Its answer is awaited, briefly.
  const MonotonicTime until = RunLoop::now() + kIdWait;
  while (awaitingId_ && RunLoop::now() < until) {
    const int processed = sd_bus_process(bus_.get(), nullptr);
    if (processed < 0) break;
    if (processed > 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - RunLoop::now());
    if (left.count() > 0) sd_bus_wait(bus_.get(), static_cast<std::uint64_t>(left.count()));
  }
  // An answer later than that would bring this stretch's id back into the next one, whose
  // progress would then replace this outcome.
  pendingCall_.reset();
  awaitingId_ = false;
  ++stretch_;
  std::uint32_t id = std::exchange(id_, 0);
  if (jobView_) {
    jobView_->terminate(problem);
    jobView_.reset();
    id = 0;
  }
  way_ = Way::undecided;
  withValue_ = false;
  return id;
}

// choose asks, one answer after the other: is Plasma's job tracker on the bus (and does it give
// a view), else which notification server runs and what it offers.
void ProgressNotification::choose() {
  way_ = Way::choosing;
  choiceStretch_ = stretch_;
  // Never inside an answer: an earlier choice still unanswered is dropped, never heard.
  choiceCall_.reset();
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus_.get(), &raw, kBusName, kBusPath, kBusName,
                                     "NameHasOwner") < 0) {
    return chosen(Way::notification);
  }
  MessagePtr call(raw);
  if (sd_bus_message_append(call.get(), "s", kJobViewServerName) < 0 ||
      !ask(call.get(), &onJobTrackerAsked)) {
    chosen(Way::notification);
  }
}

bool ProgressNotification::ask(sd_bus_message* call, sd_bus_message_handler_t answer) {
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_async(bus_.get(), &slot, call, answer, this, 0) < 0) return false;
  // The call answered now may be the one whose answer is being heard: it goes after that.
  if (choiceCall_) spentCalls_.push_back(std::move(choiceCall_));
  choiceCall_.reset(slot);
  return true;
}

int ProgressNotification::onJobTrackerAsked(sd_bus_message* reply, void* self, sd_bus_error*) {
  auto& link = *static_cast<ProgressNotification*>(self);
  if (link.choiceStretch_ != link.stretch_) return 0;
  int present = 0;
  if (!sd_bus_message_is_method_error(reply, nullptr) &&
      sd_bus_message_read(reply, "b", &present) >= 0 && present != 0) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(link.bus_.get(), &raw, kJobViewServerName,
                                       kJobViewServerPath, kJobViewServerInterface,
                                       "requestView") >= 0) {
      MessagePtr call(raw);
      if (sd_bus_message_append(call.get(), "ssi", kApplicationName, kSuccessIcon,
                                kJobViewCancellable) >= 0 &&
          link.ask(call.get(), &onViewGiven)) {
        return 0;
      }
    }
  }
  link.askNotificationServer("GetServerInformation", &onServerInformation);
  return 0;
}

void ProgressNotification::askNotificationServer(const char* method,
                                                 sd_bus_message_handler_t answer) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus_.get(), &raw, kNotificationsName, kNotificationsPath,
                                     kNotificationsName, method) >= 0) {
    MessagePtr call(raw);
    if (ask(call.get(), answer)) return;
  }
  chosen(Way::notification);
}

int ProgressNotification::onViewGiven(sd_bus_message* reply, void* self, sd_bus_error*) {
  auto& link = *static_cast<ProgressNotification*>(self);
  const char* path = nullptr;
  const char* server = sd_bus_message_get_sender(reply);
  const bool given = !sd_bus_message_is_method_error(reply, nullptr) && server != nullptr &&
                     sd_bus_message_read(reply, "o", &path) >= 0 && path != nullptr;
  if (link.choiceStretch_ != link.stretch_) {
    // The work ended before the view came: it would stay on the tracker for good.
    if (given) JobView(link.bus_.get(), server, path, {}).terminate({});
    return 0;
  }
  if (!given) {
    link.askNotificationServer("GetServerInformation", &onServerInformation);
    return 0;
  }
  link.jobView_.emplace(link.bus_.get(), server, path, [&link] {
    if (link.cancel_) link.cancel_({});  // the job view stands for all work in flight
  });
  link.chosen(Way::jobView);
  return 0;
}

int ProgressNotification::onServerInformation(sd_bus_message* reply, void* self, sd_bus_error*) {
  auto& link = *static_cast<ProgressNotification*>(self);
  if (link.choiceStretch_ != link.stretch_) return 0;
  const char* name = nullptr;
  if (sd_bus_message_is_method_error(reply, nullptr) ||
      sd_bus_message_read(reply, "s", &name) < 0 || name == nullptr) {
    link.chosen(Way::notification);
    return 0;
  }
  link.serverName_ = name;
  link.askNotificationServer("GetCapabilities", &onCapabilities);
  return 0;
}

int ProgressNotification::onCapabilities(sd_bus_message* reply, void* self, sd_bus_error*) {
  auto& link = *static_cast<ProgressNotification*>(self);
  if (link.choiceStretch_ != link.stretch_) return 0;
  char** list = nullptr;
  bool actions = false;
  bool body = false;
  if (!sd_bus_message_is_method_error(reply, nullptr) &&
      sd_bus_message_read_strv(reply, &list) >= 0) {
    for (char** name = list; name != nullptr && *name != nullptr; ++name) {
      actions = actions || std::string_view(*name) == "actions";
      body = body || std::string_view(*name) == "body";
      std::free(*name);  // NOLINT(cppcoreguidelines-no-malloc): sd-bus allocates with malloc
    }
    std::free(list);  // NOLINT(cppcoreguidelines-no-malloc)
  }
  // The bar only beside a body and a Cancel the server draws too.
  link.withValue_ = actions && body && drawsValueBesideText(link.serverName_);
  link.chosen(Way::notification);
  return 0;
}

void ProgressNotification::chosen(Way way) {
  way_ = way;
  if (heldBack_ && !awaitingId_) send(*std::exchange(heldBack_, std::nullopt));
}

int ProgressNotification::onOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*) {
  auto& link = *static_cast<ProgressNotification*>(self);
  const char* name = nullptr;
  const char* before = nullptr;
  const char* after = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0 || name == nullptr ||
      before == nullptr) {
    return 0;
  }
  const std::string_view changed = name;
  const bool notificationsGone = changed == kNotificationsName && link.way_ == Way::notification;
  const bool trackerGone = changed == kJobViewServerName && link.jobView_ &&
                           link.jobView_->server() == std::string_view(before);
  if (!notificationsGone && !trackerGone) return 0;
  // What the old server showed went with it; its ids mean nothing to the next one.
  link.jobView_.reset();
  link.id_ = 0;
  link.closedByUser_ = false;
  link.withValue_ = false;
  link.way_ = Way::undecided;
  if (!link.heldBack_) link.heldBack_ = link.lastText_;
  return 0;
}

void ProgressNotification::send(const ProgressText& text) {
  lastSent_ = RunLoop::now();
  if (way_ == Way::jobView && jobView_) {
    jobView_->update({text.summary, text.processed, text.total, text.percent, text.destination});
    return;
  }
  notify(text);
}

void ProgressNotification::notify(const ProgressText& text) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus_.get(), &raw, kNotificationsName, kNotificationsPath,
                                     kNotificationsName, "Notify") < 0) {
    return;
  }
  MessagePtr call(raw);
  if (sd_bus_message_append(call.get(), "susss", kApplicationName, id_, kSuccessIcon,
                            text.summary.c_str(), text.body.c_str()) < 0 ||
      sd_bus_message_append(call.get(), "as", 2, kCancelAction, kCancelLabel) < 0) {
    return;
  }
  const std::int32_t value = std::clamp(text.percent, 0, 100);
  const int hints =
      withValue_
          ? sd_bus_message_append(call.get(), "a{sv}", 3, "urgency", "y", kNormalUrgency,
                                  "desktop-entry", "s", kDesktopEntryName, "value", "i", value)
          : sd_bus_message_append(call.get(), "a{sv}", 2, "urgency", "y", kNormalUrgency,
                                  "desktop-entry", "s", kDesktopEntryName);
  // Shown for as long as the work goes on; the outcome takes its place.
  if (hints < 0 || sd_bus_message_append(call.get(), "i", std::int32_t{0}) < 0) return;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_async(bus_.get(), &slot, call.get(), &onNotifySent, this, 0) < 0) return;
  pendingCall_.reset(slot);
  awaitingId_ = true;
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
  if (heldBack_ && way_ == Way::undecided) {
    next = RunLoop::now();  // a server left: the choice is made again at once
  } else if (heldBack_ && !awaitingId_ && way_ != Way::choosing) {
    const MonotonicTime due = lastSent_ + kUpdateInterval;
    next = next ? std::min(*next, due) : due;
  }
  return next;
}

void ProgressNotification::perform() {
  while (sd_bus_process(bus_.get(), nullptr) > 0) {
  }
  spentCalls_.clear();
  if (heldBack_ && way_ == Way::undecided) {
    choose();
  } else if (heldBack_ && !awaitingId_ && way_ != Way::choosing &&
             RunLoop::now() - lastSent_ >= kUpdateInterval) {
    const ProgressText text = *std::exchange(heldBack_, std::nullopt);
    send(text);
  }
}

}  // namespace platform
