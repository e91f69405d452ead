/*
 * Schedules conversion jobs over a bounded number of slots (cores) and reports how each ends.
 * Submitted orders wait in `waiting_`; `fillSlots` picks the fairest one (`nextWaiting`) and
 * `begin` hands it to an idle `JobStarter` thread, which probes and starts the conversion away
 * from the run loop and posts the result back to `started`. On the loop thread, `started` attaches
 * the conversion and watches its descriptors, and `perform` polls each running conversion through
 * `check`. Ends gathered in `pending_` are told at the next `perform`, which `deadline` makes
 * immediate. The shared `alive_` flag keeps results posted after the engine is gone from reaching
 * it.
 */
#include "converter/engine.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "converter/failure_reasons.h"
#include "converter/original_trash.h"
#include "exchange/formats.h"
#include "host/log.h"
#include "platform/core/unicode.h"

namespace host {
namespace {

// Where the kernel gives no descriptor for a child's end, its end is looked for this often.
constexpr platform::Seconds kEndLookWithoutDescriptor{0.05};

// An empty folder path means the output goes beside the source, so the source's own folder is
// used.
std::filesystem::path folderOf(const JobOrder& order) {
  return order.folder.path.empty() ? order.source.parent_path() : order.folder.path;
}

// The file name goes through validUtf8 so that a name that is not valid UTF-8 can still go into
// the log.
std::string labelOf(const JobOrder& order) {
  return "request " + order.request.text() + ": " +
         platform::validUtf8(order.source.filename().string());
}

}  // namespace

// Slots are clamped to at least 1. The same prober program serves every starter thread and the
// prober of verified outputs.
Engine::Engine(platform::RunLoop& loop, std::size_t slots, std::chrono::duration<double> stallLimit,
               EndHandler ended, std::filesystem::path prober)
    : loop_(loop),
      slots_(std::max<std::size_t>(slots, 1)),
      stallLimit_(stallLimit),
      ended_(std::move(ended)),
      proberProgram_(prober),
      outputProber_(std::move(prober)) {
  loop_.addSource(*this);
}

// Clearing `*alive_` first means a start result already posted to the loop is dropped instead of
// reaching this engine.
Engine::~Engine() {
  *alive_ = false;
  loop_.removeSource(*this);
  for (Running& running : running_) unwatch(running);  // their conversions stop with them
}

// Lowering the count stops no running job; fillSlots only starts more while there is room.
void Engine::setSlots(std::size_t slots) {
  slots_ = std::max<std::size_t>(slots, 1);
  fillSlots();
}

void Engine::submit(JobOrder order) {
  waiting_.push_back(std::move(order));
  fillSlots();
}

// `slots`, when given, replaces the slot count before the new orders are started.
void Engine::submit(std::vector<JobOrder> orders, std::optional<std::size_t> slots) {
  for (JobOrder& order : orders) waiting_.push_back(std::move(order));
  if (slots) slots_ = std::max<std::size_t>(*slots, 1);
  fillSlots();
}

// True when any order of `request` was waiting, starting or running. Waiting and running jobs end
// as cancelled at the next perform, since `deadline` answers "now" while `pending_` is not empty.
bool Engine::cancel(const platform::Uuid& request) {
  bool found = false;
  for (auto order = waiting_.begin(); order != waiting_.end();) {
    if (order->request != request) {
      ++order;
      continue;
    }
    pending_.push_back({std::move(*order), JobState::cancelled});
    order = waiting_.erase(order);
    found = true;
  }
  for (auto running = running_.begin(); running != running_.end();) {
    if (running->order.request != request) {
      ++running;
      continue;
    }
    found = true;
    if (!running->conversion) {
      // Still starting: its starter may be making the partial output right now, so the job
      // ends when the starter answers, once nothing of it is left.
      running->cancelled = true;
      ++running;
      continue;
    }
    unwatch(*running);
    running->conversion.reset();  // ends ffmpeg and removes the partial output
    pending_.push_back({std::move(running->order), JobState::cancelled});
    running = running_.erase(running);
  }
  fillSlots();
  return found;
}

short Engine::events() const {
  return platform::DescriptorSet::readableEvents();
}

// Now when ends wait to be told; otherwise the earliest stall check of the running conversions,
// pulled to 50 ms ahead for a child without an end descriptor; nullopt when no conversion has
// started.
std::optional<platform::MonotonicTime> Engine::deadline() const {
  if (!pending_.empty()) return platform::RunLoop::now();
  std::optional<platform::MonotonicTime> next;
  for (const Running& running : running_) {
    if (!running.conversion) continue;  // starting: its starter answers through the loop
    platform::MonotonicTime check = std::chrono::time_point_cast<platform::Seconds>(
        running.conversion->lastGrowth() + stallLimit_);
    // Without a pidfd for the child, its end is only seen by looking.
    if (running.conversion->endDescriptor() < 0) {
      check = std::min(check, platform::RunLoop::now() + kEndLookWithoutDescriptor);
    }
    next = next ? std::min(*next, check) : check;
  }
  return next;
}

// Ends are told last, after `running_` has been pruned and the freed slots refilled.
void Engine::perform() {
  std::vector<JobEnd> ends = std::exchange(pending_, {});
  for (auto running = running_.begin(); running != running_.end();) {
    std::optional<JobEnd> end;
    if (running->conversion) end = check(*running);
    if (!end) {
      ++running;
      continue;
    }
    unwatch(*running);
    ends.push_back(*std::move(end));
    running = running_.erase(running);
  }
  fillSlots();
  forgetIdleRequests();
  tell(ends);
}

// Drops the start serial of each request with nothing left waiting or running, so `lastStart_`
// does not grow without bound; such a request, submitted again, ranks as never started (0).
void Engine::forgetIdleRequests() {
  std::erase_if(lastStart_, [&](const auto& entry) {
    const auto of = [&](const auto& item) { return requestOf(item).text() == entry.first; };
    return std::none_of(waiting_.begin(), waiting_.end(), of) &&
           std::none_of(running_.begin(), running_.end(), of);
  });
}

// Rank is (jobs of the request running, serial of its last start), and the smallest rank wins.
// Example: A has 2 running and B 1, so B goes first; with neither running, the request started
// longer ago wins, and one never started (0) beats both. The strict `<` keeps the earliest order
// among equal ranks.
std::deque<JobOrder>::iterator Engine::nextWaiting() {
  const auto runningOf = [&](const platform::Uuid& request) {
    return std::count_if(running_.begin(), running_.end(),
                         [&](const Running& running) { return running.order.request == request; });
  };
  const auto lastStartOf = [&](const platform::Uuid& request) {
    const auto found = lastStart_.find(request.text());
    return found == lastStart_.end() ? std::uint64_t{0} : found->second;
  };
  auto best = waiting_.end();
  std::pair<std::ptrdiff_t, std::uint64_t> bestRank;
  for (auto order = waiting_.begin(); order != waiting_.end(); ++order) {
    const std::pair<std::ptrdiff_t, std::uint64_t> rank{runningOf(order->request),
                                                        lastStartOf(order->request)};
    if (best == waiting_.end() || rank < bestRank) {
      best = order;
      bestRank = rank;
    }
  }
  return best;
}

// Slots taken: the sum of the widths, not the count of jobs.
std::size_t Engine::occupied() const {
  std::size_t taken = 0;
  for (const Running& running : running_) taken += running.width;
  return taken;
}

// Example: 4 slots, one job of width 1 running, one order left: it gets width 3. `started` later
// shrinks the width to the parts the conversion really takes, and the slots it frees go to later
// orders. `starts_` is a serial that only grows, feeding nextWaiting's rank.
void Engine::fillSlots() {
  while (occupied() < slots_ && !waiting_.empty()) {
    const auto next = nextWaiting();
    Running running{std::move(*next), nullptr, {}};
    waiting_.erase(next);
    // The last job waiting may use every free slot (given back at its start when it cannot).
    if (waiting_.empty()) running.width = slots_ - occupied();
    lastStart_[running.order.request.text()] = ++starts_;
    begin(running);
    running_.push_back(std::move(running));
  }
}

// The order is captured by copy because `running` is moved into `running_` after this returns. The
// outer function runs on the starter's thread; the posted one runs on the loop's thread.
void Engine::begin(const Running& running) {
  auto idle = std::find_if(starters_.begin(), starters_.end(),
                           [](const Starter& starter) { return !starter.busy; });
  if (idle == starters_.end()) {
    starters_.push_back({std::make_unique<JobStarter>(proberProgram_)});
    idle = std::prev(starters_.end());
  }
  idle->busy = true;
  JobStarter* starter = idle->starter.get();
  starter->run([this, starter, order = running.order, parts = static_cast<int>(running.width),
                alive = alive_, loop = &loop_](InputProber& prober) {
    // shared: a posted function is copied, and a conversion is not.
    auto made = std::make_shared<Start>(start(order, parts, prober, outputProber_));
    // The job identifier finds the entry again, since `running_` may change before the post runs.
    loop->post([this, starter, job = order.job, alive, made] {
      if (*alive) started(starter, job, std::move(*made));
    });
  });
}

// Only an entry still without a conversion matches, so a result never attaches to a job that
// already runs. When none matches, the result is dropped with `start`.
void Engine::started(JobStarter* starter, const platform::Uuid& job, Start start) {
  for (Starter& known : starters_) {
    if (known.starter.get() == starter) known.busy = false;
  }
  std::vector<JobEnd> ends;
  const auto running = std::find_if(running_.begin(), running_.end(), [&](const Running& known) {
    return known.order.job == job && !known.conversion;
  });
  if (running != running_.end()) {
    // A job that ended at its start (recorded, skipped or failed) reports that end even when it
    // was cancelled meanwhile.
    if (start.end) {
      ends.push_back(*std::move(start.end));
      running_.erase(running);
    } else if (running->cancelled) {
      start.conversion.reset();  // ends ffmpeg and removes the partial output
      ends.push_back({std::move(running->order), JobState::cancelled});
      running_.erase(running);
    } else {
      running->conversion = std::move(start.conversion);
      // Parts can be fewer than the width given at `begin`; fillSlots below then starts more jobs
      // in the freed slots.
      running->width = static_cast<std::size_t>(std::max(running->conversion->parts(), 1));
      watch(*running);
    }
  }
  fillSlots();
  forgetIdleRequests();
  tell(ends);
}

// Runs on a starter thread. A hidden output that already has a final name is recorded first,
// before any skip check, so the same file is never converted twice.
Engine::Start Engine::start(const JobOrder& order, int parts, InputProber& prober,
                            InputProber& outputProber) {
  const std::string tag = order.job.text();
  // A host gone after naming the output and before recording it: the output is recorded now, so
  // the file is never converted twice.
  if (std::optional<std::filesystem::path> placed =
          placedOutput(folderOf(order), order.source, order.format.extension, tag)) {
    logEvent(labelOf(order) + " was converted by a host that is gone; recorded");
    return {JobEnd{order, JobState::done, placed}, nullptr};
  }
  if (order.skipConverted != nullptr &&
      alreadyConverted(order.source, folderOf(order), order.format.extension,
                       *order.skipConverted)) {
    if (order.carriesCovers) {
      copyCovers(order.source.parent_path(), folderOf(order), labelOf(order));
    }
    return {JobEnd{order, JobState::skipped, std::nullopt, std::string(kAlreadyConvertedReason)},
            nullptr};
  }
  // Verification is asked for only when the original is to be trashed.
  ConversionStart started =
      Conversion::start(order.source, order.check, order.format, tag,
                        {order.folder, order.trashOriginal, &prober, &outputProber, parts});
  // Covers are copied only for a conversion that started or an input skipped as already converted.
  if (started.conversion && order.carriesCovers) {
    copyCovers(order.source.parent_path(), folderOf(order), labelOf(order));
  }
  if (started.alreadyInFormat) {
    // A lossy file made again from itself only loses quality; a lossless one gains nothing.
    return {JobEnd{order, JobState::skipped, std::nullopt,
                   "is already " + FinderConversion::shownNameOf(order.format.name)},
            nullptr};
  }
  if (!started.conversion) {
    logEvent(labelOf(order) + " not converted: " + started.failure);
    return {JobEnd{order, JobState::failed, std::nullopt, started.failure}, nullptr};
  }
  return {std::nullopt, std::move(started.conversion)};
}

// nullopt while the conversion runs. When its descriptors changed (a verifying ffmpeg took the
// converter's place), they are watched again.
std::optional<JobEnd> Engine::check(Running& running) {
  Conversion& conversion = *running.conversion;
  switch (conversion.poll(stallLimit_)) {
    case Conversion::Progress::running:
      if (conversion.takeWatchChange()) {
        unwatch(running);
        watch(running);
      }
      return std::nullopt;
    case Conversion::Progress::succeeded: {
      std::optional<std::filesystem::path> output = conversion.finish();
      if (!output) {
        logEvent("request " + running.order.request.text() + ": the output of " +
                 platform::validUtf8(running.order.source.filename().string()) +
                 " could not be named");
        return JobEnd{running.order, JobState::failed, std::nullopt, conversion.failure()};
      }
      JobEnd end{running.order, JobState::done, output};
      end.note = conversion.note();
      end.loudness = conversion.loudness();
      if (running.order.format.measuresLoudness && !end.loudness) {
        logEvent(labelOf(running.order) + ": " + conversion.loudnessFault());
      }
      // Only a final output found whole lets the original go, and only to the Trash.
      if (running.order.trashOriginal && conversion.verified()) {
        end.originalTrashed =
            moveOriginalToTrash(running.order.source, running.order.check, labelOf(running.order));
      } else if (running.order.trashOriginal) {
        // A verification that could not judge the output leaves keptReason empty, so a general
        // reason is given instead.
        end.originalKept = conversion.keptReason().empty() ? "its output could not be checked"
                                                           : conversion.keptReason();
        logEvent(labelOf(running.order) + ": the original stays: " + end.originalKept);
      }
      return end;
    }
    case Conversion::Progress::failed:
      break;
  }
  logEvent("request " + running.order.request.text() + ": ffmpeg failed on " +
           platform::validUtf8(running.order.source.filename().string()) +
           (conversion.stalled() ? " (stopped: no progress)" : "") + ": " + conversion.failure());
  return JobEnd{running.order, JobState::failed, std::nullopt, conversion.failure()};
}

// Negative descriptors (no end descriptor without a pidfd) are skipped, and only those the set
// accepted are remembered, so unwatch removes exactly those.
void Engine::watch(Running& running) {
  for (const int descriptor :
       {running.conversion->endDescriptor(), running.conversion->errorDescriptor(),
        running.conversion->progressDescriptor()}) {
    if (descriptor >= 0 && events_.add(descriptor)) running.watched.push_back(descriptor);
  }
}

void Engine::unwatch(Running& running) {
  for (const int descriptor : running.watched) events_.remove(descriptor);
  running.watched.clear();
}

// A job still starting reports 0.
std::vector<JobProgress> Engine::progress() const {
  std::vector<JobProgress> running;
  for (const Running& job : running_) {
    running.push_back(
        {job.order.request, job.order.job, job.conversion ? job.conversion->done() : 0.0});
  }
  return running;
}

void Engine::tell(const std::vector<JobEnd>& ends) {
  for (const JobEnd& end : ends) {
    if (ended_) ended_(end);
  }
}

// Runs one job on a loop of its own with one slot. The handler stops the loop once the job has
// ended. The random identifier serves as both request and job, and the hidden name is dropped at
// the end because nothing else records the output.
std::optional<std::filesystem::path> convertFile(const std::filesystem::path& input,
                                                 const OutputFormat& format,
                                                 std::chrono::duration<double> stallLimit) {
  platform::RunLoop loop;
  std::optional<JobEnd> end;
  Engine engine(loop, 1, stallLimit, [&](const JobEnd& ended) {
    end = ended;
    loop.stop();
  });
  const platform::Uuid tag = platform::Uuid::random();
  engine.submit({tag, tag, input, format});
  while (!end) loop.runUntil(platform::MonotonicTime::max());
  if (end->output) dropHiddenName(input, format.extension, tag.text());  // nothing records it
  return end->output;
}

}  // namespace host
