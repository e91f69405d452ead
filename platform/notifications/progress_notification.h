#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/bus_handles.h"
#include "platform/linux/run_loop.h"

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

// ProgressText is what the progress notification says: "Converting to MP3" / "3 of 16 files ·
// 42 %", and the percentage again for the server's progress bar (the "value" hint).
struct ProgressText {
  std::string summary;
  std::string body;
  int percent = 0;
};

// ProgressNotification is the converter's link to the desktop while it works: one notification
// for all work in flight, updated in place (replaces_id) at most twice a second, with a "Cancel"
// action; and the cancel signal of `Tonebrook --cancel`. A source of the run loop it is given:
// its bus connection wakes the loop, and a held-back update is sent when due. Calls never wait
// for the notification server (the Notify calls are asynchronous). Without a session bus it does
// nothing and hears nothing.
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

  // show puts `text` on the desktop: a new notification, or the shown one updated in place. An
  // update sooner than half a second after the last is held back and sent then (the latest text
  // wins). A notification the user closed is not shown again until `finish`.
  void show(const ProgressText& text);
  // finish ends this stretch of work: what is held back is dropped, and the id of the shown
  // notification is given for the outcome to replace (0 when none was shown). A notification
  // just sent is waited for (at most half a second) until the server has said its id.
  std::uint32_t finish();

  int descriptor() const override;
  short events() const override;
  std::optional<MonotonicTime> deadline() const override;
  void perform() override;

 private:
  ProgressNotification(RunLoop& loop, bus::BusPtr bus, CancelHandler cancel);
  static int onNotifySent(sd_bus_message* reply, void* self, sd_bus_error* error);
  static int onServerSignal(sd_bus_message* message, void* self, sd_bus_error* error);
  static int onCancelSignal(sd_bus_message* message, void* self, sd_bus_error* error);
  void send(const ProgressText& text);

  RunLoop& loop_;
  bus::BusPtr bus_;
  CancelHandler cancel_;
  bus::SlotPtr serverSignals_;
  bus::SlotPtr cancelSignals_;
  bus::SlotPtr pendingCall_;
  bool awaitingId_ = false;  // a Notify is out and its answer, with the id, not in yet
  std::uint32_t id_ = 0;
  bool closedByUser_ = false;
  std::optional<ProgressText> heldBack_;
  MonotonicTime lastSent_{};
};

}  // namespace platform
