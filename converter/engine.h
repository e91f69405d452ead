#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "converter/conversion.h"
#include "converter/job.h"
#include "converter/job_starter.h"
#include "converter/library_steps.h"
#include "platform/core/uuid.h"
#include "platform/linux/descriptor_set.h"
#include "platform/linux/run_loop.h"

namespace host {

// JobOrder is one job handed to the engine: convert `source` to `format`, its hidden output
// tagged with the job's identifier, when `source` still holds the file `check` describes; the
// output goes to `folder` (an empty path: beside the input). With `trashOriginal` the output is
// verified and, once final and found whole, the original goes to the Trash.
struct JobOrder {
  platform::Uuid request;
  platform::Uuid job;
  std::filesystem::path source;
  OutputFormat format;
  InputCheck check = {};
  OutputFolder folder = {};
  bool trashOriginal = false;
  // skipConverted: an input whose output is already there (alreadyConverted, not counting the
  // outputs of this batch) is skipped; nullptr: it is converted under a free name.
  const BatchOutputs* skipConverted = nullptr;
  // carriesCovers: the input was found in a chosen folder; its folder's cover images go beside
  // its output (copyCovers).
  bool carriesCovers = false;
};

// JobEnd is how one job ended: done with its output, failed with the reason for the user, or
// cancelled.
struct JobEnd {
  JobOrder order;
  JobState state = JobState::failed;
  std::optional<std::filesystem::path> output = std::nullopt;
  std::string failure = {};
  bool originalTrashed = false;   // done, and its original went to the Trash
  std::string note = {};          // done, without something of its input's (Conversion::note)
  std::string originalKept = {};  // done, asked to trash its original, and why it stayed
  std::optional<Loudness> loudness = std::nullopt;  // done, measured and track-tagged
};

// JobProgress: how far one running job has got, from 0 to 1.
struct JobProgress {
  platform::Uuid request;
  platform::Uuid job;
  double done = 0;
};

// Engine runs jobs: each in an ffmpeg child process (Conversion), up to `slots` at a time; a job
// that starts when nothing else waits may take every free slot, and a long FLAC or MP3 one then
// is encoded in parts on them (its slots held until it ends). A
// job is started (its input opened, checked and probed, ffmpeg spawned) by a JobStarter, away
// from the loop, so that no answer waits for a disk; its end is heard on the loop. The
// slots are shared fairly between requests: a free slot goes to the request with the fewest
// jobs running, and among those to the one that started a job least recently, so a new
// request's first job goes ahead of the further jobs of older ones; a request's own jobs start
// in the order they were submitted. It is a source of the run loop it is given,
// woken by its children's ends and error output (one epoll descriptor for all of them) and by
// the next stall check; it never looks at fixed intervals. Every submitted job ends exactly
// once, heard through the handler on the loop's thread, never from inside submit or cancel.
// Faults are logged with the request's identifier (host/log.h).
class Engine final : public platform::RunLoopSource {
 public:
  using EndHandler = std::function<void(const JobEnd&)>;

  // The engine adds itself to `loop`, which must outlive it; a conversion whose output has not
  // grown for `stallLimit` is stopped (failed). Inputs are probed by the prober program
  // `prober` (InputProber; empty: ffprobe for each).
  Engine(platform::RunLoop& loop, std::size_t slots, std::chrono::duration<double> stallLimit,
         EndHandler ended, std::filesystem::path prober = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // submit queues `order`; it starts at the next free slot.
  void submit(JobOrder order);
  // submit queues one request's `orders`, in order, and with `slots` sets how many jobs run at
  // once from now on, before any slot is filled: a slot raised for a new request goes to its
  // first job, never to an older request's next one.
  void submit(std::vector<JobOrder> orders, std::optional<std::size_t> slots);
  // cancel ends every job of `request`, waiting or running (its converter stopped and its
  // partial output removed); each is heard as cancelled. False when none was known.
  bool cancel(const platform::Uuid& request);
  // setSlots: how many jobs run at once from now on (at least 1); running jobs go on.
  void setSlots(std::size_t slots);
  // idle: no job waits or runs.
  bool idle() const noexcept { return waiting_.empty() && running_.empty(); }
  // progress: how far each running job has got.
  std::vector<JobProgress> progress() const;

  // RunLoopSource
  int descriptor() const override { return events_.descriptor(); }
  short events() const override;
  std::optional<platform::MonotonicTime> deadline() const override;
  void perform() override;

 private:
  struct Running {
    JobOrder order;
    std::unique_ptr<Conversion> conversion;  // none while its start runs
    std::vector<int> watched;                // the descriptors registered for it
    bool cancelled = false;                  // asked to stop while its start ran
    // width: the slots it takes: more than one while it may be, or is, encoded in parts.
    std::size_t width = 1;
  };
  // Starter: a starter and whether a start is in its hands (or its answer still on the way).
  struct Starter {
    std::unique_ptr<JobStarter> starter;
    bool busy = false;
  };
  // Start: what a starter made of a job: its end when it could not start, or its conversion.
  struct Start {
    std::optional<JobEnd> end;
    std::unique_ptr<Conversion> conversion;
  };

  void fillSlots();
  // occupied: the slots the running jobs take.
  std::size_t occupied() const;
  // nextWaiting: the waiting job that the next free slot goes to.
  std::deque<JobOrder>::iterator nextWaiting();
  // forgetIdleRequests drops what fairness keeps of requests with nothing left here.
  void forgetIdleRequests();
  static const platform::Uuid& requestOf(const JobOrder& order) { return order.request; }
  static const platform::Uuid& requestOf(const Running& running) { return running.order.request; }
  // begin hands `running`'s start to a free starter (started hears it); start is what that
  // starter does, off the loop: a running job, or its end when it could not start (or its
  // output was found placed).
  void begin(const Running& running);
  static Start start(const JobOrder& order, int parts, InputProber& prober,
                     InputProber& outputProber);
  void started(JobStarter* starter, const platform::Uuid& job, Start start);
  // check: the job's end once its converter has ended (or stalled); nullopt while it runs.
  std::optional<JobEnd> check(Running& running);
  void watch(Running& running);
  void unwatch(Running& running);
  void tell(const std::vector<JobEnd>& ends);

  platform::RunLoop& loop_;
  std::size_t slots_;
  std::chrono::duration<double> stallLimit_;
  EndHandler ended_;
  platform::DescriptorSet events_;  // every running converter's end, error and progress pipes
  std::filesystem::path proberProgram_;
  InputProber outputProber_;  // before running_: their conversions use it to the end
  // Told false when the engine goes: a start's answer posted to the loop finds no engine.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::deque<JobOrder> waiting_;
  std::vector<Running> running_;
  std::vector<JobEnd> pending_;  // ends to tell on the next perform (cancelled, not started)
  std::map<std::string, std::uint64_t> lastStart_;  // per request with work, its last start
  std::uint64_t starts_ = 0;
  std::vector<Starter> starters_;  // last: joined first, while what their work uses is there
};

// convertFile converts `input` beside itself and waits for the end (one job of an engine of its
// own); the output location when ffmpeg succeeded, else nullopt.
std::optional<std::filesystem::path> convertFile(
    const std::filesystem::path& input, const OutputFormat& format,
    std::chrono::duration<double> stallLimit = std::chrono::seconds(60));

}  // namespace host
