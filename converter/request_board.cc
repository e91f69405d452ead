/*
 * Turns accepted requests into engine orders and folds each job's end back into its request. add
 * fails jobs of unknown formats, restarts the batch counters when the board was idle and submits
 * the jobs still open; the engine's callback, ended, records the end, passes it to album gain and
 * settles, erasing the request once it is terminal. settle writes the acknowledgement before
 * discarding the taken file, so a request is let go only after its final state is on disk.
 * convertNext drives one job through its own one-slot engine and run loop.
 */
#include "converter/request_board.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "converter/failure_reasons.h"
#include "converter/made_files.h"
#include "converter/request_choices.h"
#include "exchange/formats.h"
#include "host/log.h"
#include "settings/library_outputs.h"

namespace host {
namespace {

// orderOf: the engine's order for `job` of `accepted`; nullopt when the request's format is not
// one this host can write.
std::optional<JobOrder> orderOf(const AcceptedRequest& accepted, const Job& job,
                                const BatchOutputs& batch) {
  std::optional<OutputFormat> format = outputFormatFor(accepted.format, accepted.chosen);
  // Without an OutputFormat there is no order, and add then leaves that job out of what it
  // submits.
  if (!format) return std::nullopt;
  const OutputFolder folder = outputFolderFor(job, accepted.chosen);
  // True only when a folder was chosen and it differs from the source's own folder: source
  // /m/a/x.flac with output folder /out/a gives true, with /m/a false.
  const bool inTree = job.chosenFolder && folder.path != job.source.parent_path();
  // The batch is shared by pointer only when the choices skip converted files, so its BatchOutputs
  // must outlive the order; it is declared before the engine for that reason.
  return JobOrder{accepted.id,
                  job.id,
                  job.source,
                  *std::move(format),
                  job.check,
                  folder,
                  accepted.chosen.originalsAfter() == settings::OriginalsAfter::trash,
                  settings::skipsConverted(accepted.chosen) ? &batch : nullptr,
                  inTree};
}

// failUnconvertible fails every queued job when the request's format is unknown here.
void failUnconvertible(AcceptedRequest& accepted) {
  if (FinderConversion::findFormat(accepted.format) != nullptr) return;
  // Jobs that have already ended keep their own state and reason; only open ones fail.
  for (Job& job : accepted.jobs) {
    if (hasEnded(job.state)) continue;
    job.state = JobState::failed;
    job.failure = kUnknownFormatReason;
  }
}

}  // namespace

void record(AcceptedRequest& accepted, const JobEnd& end) {
  const auto job = std::find_if(accepted.jobs.begin(), accepted.jobs.end(),
                                [&](const Job& known) { return known.id == end.order.job; });
  if (job == accepted.jobs.end()) return;
  // Outputs are kept in the order of their jobs, whichever finished first: each done job has
  // one, so a job's output follows those of the done jobs before it.
  if (end.output) {
    // Counted before this job's state is set, so it never counts itself: with A done, B failed and
    // C done, D's output goes in at index 2.
    const auto doneBefore = std::count_if(accepted.jobs.begin(), job, [](const Job& earlier) {
      return earlier.state == JobState::done;
    });
    accepted.outputs.insert(accepted.outputs.begin() + doneBefore,
                            platform::Url::fromFilePath(*end.output));
  }
  if (end.output) noteMade(accepted, *job, *end.output, end.originalTrashed);
  job->state = end.state;
  job->failure = end.failure;
  job->originalTrashed = end.originalTrashed;
  job->note = end.note;
  job->originalKept = end.originalKept;
}

bool settle(AcceptedRequest& accepted, const OutcomeHandler& settled) {
  const std::string label = steps::labelOf(accepted.taken.queueName);
  const bool terminal = accepted.terminal();
  try {
    // The acknowledgement goes to disk before anything is released.
    steps::writeAnswer(accepted.root, accepted.taken.queueName, accepted.acknowledgement());
  } catch (const std::exception& error) {
    // The taken file stays: the next host finishes the request.
    logEvent(label + ": acknowledgement not updated: " + error.what());
    // A terminal result is still returned, so ended erases the request even though its taken file
    // stays.
    return terminal;
  }
  accepted.dropHiddenNames();
  // Only a terminal request lets its taken file go, drops its ownership and then tells its
  // outcome; an open one is written again at its next job end.
  if (terminal) {
    steps::discard(accepted.taken);
    accepted.taken.ownership.reset();
    steps::tell(settled, outcomeOf(accepted), label);
  }
  return terminal;
}

RequestBoard::RequestBoard(platform::RunLoop& loop, std::size_t slots,
                           std::chrono::duration<double> stallLimit, OutcomeHandler settled,
                           bool slotsFromChoices, std::filesystem::path prober)
    : settled_(std::move(settled)),
      slotsFromChoices_(slotsFromChoices),
      engine_(
          loop, slots, stallLimit, [this](const JobEnd& end) { ended(end); }, std::move(prober)) {}

void RequestBoard::add(AcceptedRequest request) {
  failUnconvertible(request);
  // An empty board means idle, so this request starts a new batch, and the destination is taken
  // from its first job whatever that job's state.
  if (requests_.empty()) {  // a new batch
    batchOutputs_.clear();
    batchJobs_ = batchEnded_ = 0;
    batchFormat_ = writtenFormatName(request.format, request.chosen);
    batchMixed_ = false;
    batchDestination_.clear();
    if (!request.jobs.empty()) {
      batchDestination_ = outputFolderFor(request.jobs.front(), request.chosen).path;
    }
  }
  // batchMixed_ latches: once one request writes another format name, batch() reports no format
  // until the board is idle again.
  batchMixed_ = batchMixed_ || writtenFormatName(request.format, request.chosen) != batchFormat_;
  batchJobs_ += request.jobs.size();
  // Jobs that ended before arrival count as ended at once, so ended plus open always adds up to
  // jobs.
  batchEnded_ +=
      static_cast<std::size_t>(std::count_if(request.jobs.begin(), request.jobs.end(),
                                             [](const Job& job) { return hasEnded(job.state); }));
  if (request.terminal()) {
    // A request with nothing left to run is settled at once and never stored or submitted.
    settle(request, settled_);
    return;
  }
  // requests_ is a std::list, so this reference stays valid as other requests are added and
  // erased.
  AcceptedRequest& added = requests_.emplace_back(std::move(request));
  std::vector<JobOrder> orders;
  for (const Job& job : added.jobs) {
    if (hasEnded(job.state)) continue;
    if (std::optional<JobOrder> order = orderOf(added, job, batchOutputs_)) {
      orders.push_back(*std::move(order));
    }
  }
  // The newest request's choice counts from now on, set with its jobs waiting beside the older
  // ones, so that the fair order decides who gets a slot it frees; jobs already running go on.
  std::optional<std::size_t> slots;
  if (slotsFromChoices_) slots = added.chosen.parallelJobs();
  engine_.submit(std::move(orders), slots);
}

void RequestBoard::ended(const JobEnd& end) {
  const auto request =
      std::find_if(requests_.begin(), requests_.end(),
                   [&](const AcceptedRequest& known) { return known.id == end.order.request; });
  if (request == requests_.end()) return;
  // Ends of requests no longer held are ignored. Each counted end is added to the batch outputs
  // under the input's identity, and record runs before settle so the acknowledgement includes this
  // end.
  ++batchEnded_;
  if (end.output) batchOutputs_.add(*end.output, end.order.check.identity);
  record(*request, end);
  albumGain_.ended(*request, end);
  if (settle(*request, settled_)) requests_.erase(request);
}

RequestBoard::BatchProgress RequestBoard::batch() const {
  BatchProgress progress{batchJobs_, batchEnded_, 0, batchMixed_ ? std::string() : batchFormat_,
                         batchDestination_};
  // For example, two running jobs at 0.25 and 0.5 give a running total of 0.75.
  for (const JobProgress& job : engine_.progress()) progress.running += job.done;
  return progress;
}

bool RequestBoard::cancel(const platform::Uuid& id) {
  return engine_.cancel(id);
}

bool RequestBoard::cancelAll() {
  bool any = false;
  // The call comes before `||`, so every request is cancelled rather than stopping at the first
  // true.
  for (const AcceptedRequest& request : requests_) any = engine_.cancel(request.id) || any;
  return any;
}

bool convertNext(AcceptedRequest& accepted, std::chrono::duration<double> stallLimit,
                 const OutcomeHandler& settled) {
  failUnconvertible(accepted);
  const auto job = std::find_if(accepted.jobs.begin(), accepted.jobs.end(),
                                [](const Job& known) { return !hasEnded(known.state); });
  if (job != accepted.jobs.end()) {
    platform::RunLoop loop;
    std::optional<JobEnd> end;
    const BatchOutputs batch;  // before the engine, whose starter asks it
    // One slot, and a callback that keeps the end and stops the loop.
    Engine engine(loop, 1, stallLimit, [&](const JobEnd& ended) {
      end = ended;
      loop.stop();
    });
    engine.submit(*orderOf(accepted, *job, batch));
    while (!end) loop.runUntil(platform::MonotonicTime::max());
    record(accepted, *end);
  }
  // With no open job left, only settle runs.
  return settle(accepted, settled);
}

}  // namespace host
