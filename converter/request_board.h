#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <string>

#include "converter/accepted_request.h"
#include "converter/album_gain.h"
#include "converter/engine.h"
#include "host/request_outcome.h"
#include "platform/linux/run_loop.h"

namespace host {

// RequestBoard holds the accepted requests this host works on. It hands their queued jobs to
// its engine, records each job's end in the request's acknowledgement and, once every job of a
// request has ended, lets the request's taken file go and tells its outcome.
class RequestBoard {
 public:
  // BatchProgress: the work taken on since the board was last idle: its jobs, how many have
  // ended, how far the running ones have got (the sum of their fractions), the format when
  // every request asked for the same one, and the output folder of its first job.
  struct BatchProgress {
    std::size_t jobs = 0;
    std::size_t ended = 0;
    double running = 0;
    std::string format;
    std::filesystem::path destination;
  };

  // `loop` runs the engine and must outlive the board; `settled` hears each request that ends.
  // With `slotsFromChoices`, each request added sets how many jobs run at once from then on
  // (its `[jobs] parallel`); else it stays `slots`.
  RequestBoard(platform::RunLoop& loop, std::size_t slots, std::chrono::duration<double> stallLimit,
               OutcomeHandler settled, bool slotsFromChoices = false,
               std::filesystem::path prober = {});

  // add takes `request` on: its queued jobs go to the engine, in order, after those of the
  // requests added before it.
  void add(AcceptedRequest request);
  // busy: some request has a job that has not ended.
  bool busy() const noexcept { return !requests_.empty(); }
  // batch: where the work since the board was last idle stands.
  BatchProgress batch() const;
  // cancel ends the jobs of the request `id` that have not ended (cancelled, heard as every
  // end); cancelAll those of every request. False when there was nothing to cancel.
  bool cancel(const platform::Uuid& id);
  bool cancelAll();

 private:
  void ended(const JobEnd& end);

  OutcomeHandler settled_;
  std::size_t batchJobs_ = 0;
  std::size_t batchEnded_ = 0;
  std::string batchFormat_;
  std::filesystem::path batchDestination_;
  bool batchMixed_ = false;
  bool slotsFromChoices_;
  std::list<AcceptedRequest> requests_;
  BatchOutputs batchOutputs_;  // before engine_: its starters ask it to the end
  AlbumGain albumGain_;
  Engine engine_;
};

// record writes `end` into the job it names in `accepted`: its state, its output and the reason
// of a failure.
void record(AcceptedRequest& accepted, const JobEnd& end);
// settle writes `accepted`'s acknowledgement as it stands. Once it is terminal and on disk, the
// taken file goes and `settled` hears the outcome. True when the request is terminal. Failures
// to write and what `settled` throws are logged, never thrown.
bool settle(AcceptedRequest& accepted, const OutcomeHandler& settled);

// convertNext runs the next queued job of `accepted` to its end, records and settles it. True
// when the request is terminal.
bool convertNext(AcceptedRequest& accepted,
                 std::chrono::duration<double> stallLimit = std::chrono::seconds(60),
                 const OutcomeHandler& settled = {});

}  // namespace host
