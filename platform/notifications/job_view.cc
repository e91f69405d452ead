// A job on Plasma's job tracker over sd-bus: the calls of its JobViewV2 interface, sent without
// waiting, and its Cancel.
#include "platform/notifications/job_view.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "platform/core/url.h"

namespace platform {
namespace {

constexpr const char* kFilesUnit = "files";
// The description field Plasma shows as "Destination: /home/ann/Music", as file copies do.
constexpr std::uint32_t kDestinationField = 0;
constexpr const char* kDestinationLabel = "Destination";

}  // namespace

JobView::JobView(sd_bus* bus, std::string server, std::string path, std::function<void()> cancelled)
    : bus_(bus),
      server_(std::move(server)),
      path_(std::move(path)),
      cancelled_(std::move(cancelled)) {
  sd_bus_slot* slot = nullptr;
  if (sd_bus_match_signal(bus_, &slot, server_.c_str(), path_.c_str(), kJobViewInterface,
                          "cancelRequested", &onCancelRequested, this) >= 0) {
    cancelSignal_.reset(slot);
  }
}

template <typename... Values>
void JobView::call(const char* method, const char* types, Values... values) {
  // No callback: sent with "no reply expected", so nothing waits and nothing comes back.
  sd_bus_call_method_async(bus_, nullptr, server_.c_str(), path_.c_str(), kJobViewInterface, method,
                           nullptr, nullptr, types, values...);
}

void JobView::update(const JobViewState& state) {
  if (terminated_) return;
  const bool all = !std::exchange(sentOnce_, true);
  if (all || state.title != last_.title) call("setInfoMessage", "s", state.title.c_str());
  if (all || state.total != last_.total) {
    call("setTotalAmount", "ts", static_cast<std::uint64_t>(state.total), kFilesUnit);
  }
  if (all || state.processed != last_.processed) {
    call("setProcessedAmount", "ts", static_cast<std::uint64_t>(state.processed), kFilesUnit);
  }
  if (all || state.percent != last_.percent) {
    call("setPercent", "u", static_cast<std::uint32_t>(std::clamp(state.percent, 0, 100)));
  }
  if (!state.destination.empty() && (all || state.destination != last_.destination)) {
    call("setDescriptionField", "uss", kDestinationField, kDestinationLabel,
         state.destination.c_str());
    // Plasma offers to open the destination once the job has ended.
    const std::string url = Url::fromFilePath(std::filesystem::path(state.destination)).text();
    call("setDestUrl", "v", "s", url.c_str());
  }
  last_ = state;
}

void JobView::terminate(const std::string& problem) {
  if (std::exchange(terminated_, true)) return;
  call("terminate", "s", problem.c_str());
  cancelSignal_.reset();
}

int JobView::onCancelRequested(sd_bus_message* /*message*/, void* self, sd_bus_error* /*error*/) {
  auto& view = *static_cast<JobView*>(self);
  if (!view.terminated_ && view.cancelled_) view.cancelled_();
  return 0;
}

}  // namespace platform
