/*
 * Removes old acknowledgement records that are no longer in flight: once on the run loop's first
 * pass, then once every kSweepInterval. removeEndedAnswers does the scan. AnswerSweeper is a
 * run-loop source with no descriptor whose only trigger is its deadline next_, which starts at
 * construction time so that the first pass already sweeps.
 */
#include "converter/answer_sweeper.h"

#include <exception>
#include <string>
#include <utility>

#include "exchange/record_files.h"
#include "exchange/records.h"
#include "host/log.h"
#include "host/undo_record.h"

namespace host {

namespace fs = std::filesystem;

std::size_t removeEndedAnswers(const fs::path& root, fs::file_time_type now,
                               std::chrono::hours keep) {
  std::size_t removed = 0;
  try {
    std::optional<platform::Directory> answers =
        FinderConversion::existingStateDirectory(root, FinderConversion::names::kAcknowledgements);
    if (!answers) return 0;
    for (const platform::Directory::Entry& entry : answers->entries()) {
      if (entry.kind != platform::ItemKind::regularFile ||
          !FinderConversion::isRecordName(entry.name) || now - entry.modified <= keep) {
        continue;
      }
      const std::optional<FinderConversion::Acknowledgement> ack =
          FinderConversion::tryRead<FinderConversion::Acknowledgement>(*answers, entry.name);
      // An answer that does not decode, or that inFlight still counts as pending, is left for a
      // later sweep.
      if (!ack || FinderConversion::inFlight(*ack)) continue;
      // Each entry has its own try block, so one failure is logged and the remaining entries are
      // still swept.
      try {
        if (answers->remove(entry.name)) ++removed;
        // Runs even when remove reports that nothing was removed.
        forgetMade(root, entry.name);  // Undo then says its record is gone
      } catch (const std::exception& error) {
        logEvent("old acknowledgement " + entry.name + " not removed: " + error.what());
      }
    }
  } catch (const std::exception& error) {
    logEvent(std::string("old acknowledgements not removed: ") + error.what());
  }
  return removed;
}

AnswerSweeper::AnswerSweeper(platform::RunLoop& loop, fs::path root)
    : loop_(loop), root_(std::move(root)), next_(platform::RunLoop::now()) {
  loop_.addSource(*this);
}

AnswerSweeper::~AnswerSweeper() {
  loop_.removeSource(*this);
}

void AnswerSweeper::perform() {
  const platform::MonotonicTime now = platform::RunLoop::now();
  // The loop calls perform after every wait, not only at the deadline, so it checks the time
  // itself.
  if (now < next_) return;  // performed after every wait of the loop
  removeEndedAnswers(root_, fs::file_time_type::clock::now());
  // The deadline uses the monotonic clock, while answer ages use the file clock's time.
  next_ = now + std::chrono::duration_cast<platform::Seconds>(kSweepInterval);
}

}  // namespace host
