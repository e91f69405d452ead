#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/bus_handles.h"
#include "platform/linux/run_loop.h"
#include "platform/notifications/job_view.h"

namespace platform {

// The converter's cancel signal: `Tonebrook --cancel [ID...]` sends Cancel(as ids) here, and
// every converter of the user's session hears it (no ids: all work in flight).
inline constexpr const char* kConverterPath = "/app/tonebrook/Converter";
inline constexpr const char* kConverterInterface = "app.tonebrook.Converter";
inline constexpr const char* kConverterCancelSignal = "Cancel";
inline constexpr const char* kCancelAction = "cancel";
inline constexpr const char* kCancelLabel = "Cancel";

// sendCancel asks every converter of the session to cancel `requests` (upper-case identifiers;
// none: all work in flight). False when there is no session bus or the signal could not be sent.
bool sendCancel(const std::vector<std::string>& requests);

// ProgressText is what the progress says: "Converting to MP3" / "3 of 16 files · 42 %", and the
// same as numbers for a progress bar or Plasma's job tracker, with the folder the outputs go to.
struct ProgressText {
  std::string summary;
  std::string body;
  int percent = 0;
  std::size_t processed = 0;  // files ended
  std::size_t total = 0;      // files of the batch
  std::string destination;    // a folder's path; empty when unknown
};

// drawsValueBesideText: whether the notification server named `serverName` (its
// GetServerInformation name) draws the "value" hint as a bar beside the summary, the body and
// the actions. The hint is no part of the notification protocol: xfce4-notifyd draws a
// notification carrying it as its icon and a bare bar (no text, no Cancel), GNOME Shell ignores
// it; dunst and Plasma draw the bar under the text. Only those two get it.
bool drawsValueBesideText(std::string_view serverName);

// ProgressNotification is the converter's link to the desktop while it works: for each stretch
// of work (a batch), the way this desktop session offers, chosen when the stretch begins:
// - Plasma's job tracker (org.kde.JobViewServer has an owner): one job view, its info message,
//   files as processed and total amounts, percentage and destination, Cancel through its
//   cancelRequested signal, terminated by `finish`;
// - else one notification for all work in flight, updated in place (replaces_id) with a
//   "Cancel" action, the "value" hint only where the server draws it beside the text and the
//   action (GetServerInformation, GetCapabilities; drawsValueBesideText).
// Updates go at most twice a second. It also hears the cancel signal of `Tonebrook --cancel`.
// A source of the run loop it is given: its bus connection wakes the loop, and a held-back
// update is sent when due. Calls never wait for a server (every call is asynchronous). A server
// that leaves the bus mid-batch is left behind: the next update chooses again (a notification
// server that takes its place gets a new notification, never another's id). Without a session
// bus it does nothing and hears nothing.
class ProgressNotification final : public RunLoopSource {
 public:
  // The requests to cancel, as upper-case identifiers; empty: all work in flight.
  using CancelHandler = std::function<void(const std::vector<std::string>& requests)>;

  // connect: the link on the session bus (the one that started this process, else the user's),
  // added to `loop`, which must outlive it; nullptr when there is no bus.
  static std::unique_ptr<ProgressNotification> connect(RunLoop& loop, CancelHandler cancel);
  ~ProgressNotification();
  ProgressNotification(const ProgressNotification&) = delete;
  ProgressNotification& operator=(const ProgressNotification&) = delete;

  // show puts `text` on the desktop: a new notification or job view, or the shown one updated.
  // An update sooner than half a second after the last (or before the way is chosen) is held
  // back and sent then (the latest text wins). A notification the user closed is not shown
  // again until `finish`.
  void show(const ProgressText& text);
  // finish ends this stretch of work: what is held back is dropped; a job view is terminated
  // with `problem` (empty: success; else what the outcome says went wrong) and 0 is given; else
  // the id of the shown notification is given for the outcome to replace (0 when none was). A
  // notification just sent is waited for (at most half a second) until the server has said its id.
  std::uint32_t finish(const std::string& problem = {});

  int descriptor() const override;
  short events() const override;
  std::optional<MonotonicTime> deadline() const override;
  void perform() override;

 private:
  // Way: how this stretch's progress is shown.
  enum class Way { undecided, choosing, jobView, notification };

  ProgressNotification(RunLoop& loop, bus::BusPtr bus, CancelHandler cancel);
  static int onNotifySent(sd_bus_message* reply, void* self, sd_bus_error* error);
  static int onServerSignal(sd_bus_message* message, void* self, sd_bus_error* error);
  static int onCancelSignal(sd_bus_message* message, void* self, sd_bus_error* error);
  static int onOwnerChanged(sd_bus_message* message, void* self, sd_bus_error* error);
  static int onJobTrackerAsked(sd_bus_message* reply, void* self, sd_bus_error* error);
  static int onViewGiven(sd_bus_message* reply, void* self, sd_bus_error* error);
  static int onServerInformation(sd_bus_message* reply, void* self, sd_bus_error* error);
  static int onCapabilities(sd_bus_message* reply, void* self, sd_bus_error* error);
  void choose();
  bool ask(sd_bus_message* call, sd_bus_message_handler_t answer);
  void askNotificationServer(const char* method, sd_bus_message_handler_t answer);
  void chosen(Way way);
  void send(const ProgressText& text);
  void notify(const ProgressText& text);

  RunLoop& loop_;
  bus::BusPtr bus_;
  CancelHandler cancel_;
  bus::SlotPtr serverSignals_;
  bus::SlotPtr cancelSignals_;
  std::vector<bus::SlotPtr> ownerSignals_;
  bus::SlotPtr pendingCall_;
  // The call of the choice under way; calls that are done wait in spentCalls_ until the bus is
  // no longer inside their answer.
  bus::SlotPtr choiceCall_;
  std::vector<bus::SlotPtr> spentCalls_;
  Way way_ = Way::undecided;
  std::string serverName_;  // the notification server's name, while the choice is made
  bool withValue_ = false;  // the notification carries the "value" hint
  std::optional<JobView> jobView_;
  // Each stretch of work has a number: an answer to the choice of an earlier one is stale.
  std::uint64_t stretch_ = 0;
  std::uint64_t choiceStretch_ = 0;
  std::optional<ProgressText> lastText_;  // shown again where a new server takes over
  bool awaitingId_ = false;               // a Notify is out and its answer, with the id, not in yet
  std::uint32_t id_ = 0;
  bool closedByUser_ = false;
  std::optional<ProgressText> heldBack_;
  MonotonicTime lastSent_{};
};

}  // namespace platform
