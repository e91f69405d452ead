#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/linux/bus_handles.h"

namespace platform {

// Plasma's job tracker: the server that draws running jobs (with their percentage on the task
// entry) and the interface of each job's view, which lives on the server.
inline constexpr const char* kJobViewServerName = "org.kde.JobViewServer";
inline constexpr const char* kJobViewServerPath = "/JobViewServer";
inline constexpr const char* kJobViewServerInterface = "org.kde.JobViewServer";
inline constexpr const char* kJobViewInterface = "org.kde.JobViewV2";
// requestView's capabilities: the job can be cancelled (no suspending).
inline constexpr std::int32_t kJobViewCancellable = 1;

// JobViewState is what one update of a job view says.
struct JobViewState {
  std::string title;          // "Converting to MP3": the view's info message
  std::size_t processed = 0;  // files ended, out of `total`: Plasma shows "3 of 16 files"
  std::size_t total = 0;
  int percent = 0;
  std::string destination;  // the folder the outputs go to; empty when unknown
};

// JobView is one job on Plasma's job tracker, given by requestView: `server` (the unique name
// that answered) serves it at `path`. Updates are sent without waiting for an answer; the
// view's cancelRequested signal calls `cancelled`. The bus must outlive the view.
class JobView {
 public:
  JobView(sd_bus* bus, std::string server, std::string path, std::function<void()> cancelled);
  ~JobView() = default;
  JobView(const JobView&) = delete;
  JobView& operator=(const JobView&) = delete;
  JobView(JobView&&) = delete;
  JobView& operator=(JobView&&) = delete;

  const std::string& server() const { return server_; }
  // update sends what changed since the last update.
  void update(const JobViewState& state);
  // terminate ends the job: `problem` empty for success, else what went wrong, which Plasma
  // shows as the job's error. Nothing is sent after it.
  void terminate(const std::string& problem);

 private:
  static int onCancelRequested(sd_bus_message* message, void* self, sd_bus_error* error);
  template <typename... Values>
  void call(const char* method, const char* types, Values... values);

  sd_bus* bus_;
  std::string server_;
  std::string path_;
  std::function<void()> cancelled_;
  bus::SlotPtr cancelSignal_;
  bool sentOnce_ = false;
  JobViewState last_;
  bool terminated_ = false;
};

}  // namespace platform
