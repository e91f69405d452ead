/*
 * Turns an accepted request's jobs into what the host records and reports: its acknowledgement,
 * the cleanup of done outputs' hidden names, a request rebuilt from a departed host's
 * acknowledgement, and the final outcome. resumedRequest pairs ack.jobs with request.inputs by
 * index, and pairs done jobs with recorded outputs by order. For that pairing to hold, the outputs
 * vector has to stay in done-job order wherever it is filled.
 */
#include "converter/accepted_request.h"

#include <algorithm>
#include <utility>

#include "converter/conversion.h"
#include "converter/failure_reasons.h"
#include "converter/request_choices.h"
#include "exchange/formats.h"
#include "platform/core/unicode.h"

namespace host {

namespace fs = std::filesystem;

bool AcceptedRequest::terminal() const {
  // An empty job list counts as terminal, since all_of holds over no elements.
  return std::all_of(jobs.begin(), jobs.end(), [](const Job& job) { return hasEnded(job.state); });
}

FinderConversion::Acknowledgement AcceptedRequest::acknowledgement() const {
  FinderConversion::Acknowledgement ack;
  ack.id = id;
  ack.accepted = true;
  for (const Job& job : jobs) {
    ack.jobs.push_back(job.id);
    // States are keyed by job id text, in the recorded form that resumedRequest reads back through
    // jobStateOf.
    ack.states[job.id.text()] = std::string(recordedState(job.state));
  }
  ack.outputs = outputs;
  ack.terminal = terminal();
  return ack;
}

void AcceptedRequest::dropHiddenNames() const {
  const FinderConversion::Format* row = FinderConversion::findFormat(format);
  // A format with no table row has no extension to match, so nothing is dropped.
  if (row == nullptr) return;
  for (const Job& job : jobs) {
    if (job.state != JobState::done) continue;
    dropHiddenNameIn(outputFolderFor(job, chosen).path, row->extension, job.id.text());
  }
}

AcceptedRequest resumedRequest(const fs::path& root, TakenRequest taken,
                               const FinderConversion::Request& request,
                               const FinderConversion::Acknowledgement& ack,
                               const settings::Settings& chosen) {
  AcceptedRequest accepted{root, std::move(taken), ack.id, request.format, {}, {}, chosen};
  const FinderConversion::Format* row = FinderConversion::findFormat(request.format);
  // The recorded outputs are those of the done jobs, in job order: the Nth done job's is the
  // Nth output. Only the states of the request's own jobs count; the rest are dropped.
  std::size_t nextOutput = 0;
  // Stops at the shorter of the two lists: 3 recorded jobs and 2 inputs give 2 jobs, and the third
  // state is dropped.
  for (std::size_t index = 0; index < ack.jobs.size() && index < request.inputs.size(); ++index) {
    ChosenInput input = chooseInput(request.inputs[index], Judging::takingOver);
    Job job{ack.jobs[index], std::move(input.location)};
    job.check = input.check;
    const FinderConversion::Input& asked = request.inputs[index];
    if (asked.chosenFolder) job.chosenFolder = asked.chosenFolder->filePath();
    const auto recorded = ack.states.find(job.id.text());
    // A job without a state of its own was never ended: it is converted.
    const std::optional<JobState> state =
        recorded == ack.states.end() ? JobState::queued : jobStateOf(recorded->second);
    // jobStateOf gives nothing for state text it does not know, and value_or turns that into
    // failed.
    job.state = state.value_or(JobState::failed);
    if (job.state == JobState::done) {
      // Done only when its own output is there: in its output folder, under a name this host
      // gives that input's outputs. Else it is converted again, under a free name.
      const std::optional<platform::Url> output =
          nextOutput < ack.outputs.size() ? std::optional(ack.outputs[nextOutput++]) : std::nullopt;
      const std::optional<fs::path> path = output ? output->filePath() : std::nullopt;
      // Needs the format row, a URL that is a file path, and a path that is one of this input's
      // output names in its output folder; otherwise the job is queued again.
      if (row != nullptr && path &&
          isOutputLocationOf(*path, outputFolderFor(job, chosen).path, job.source,
                             row->extension)) {
        accepted.outputs.push_back(*output);
      } else {
        job.state = JobState::queued;
      }
    }
    accepted.jobs.push_back(std::move(job));
  }
  return accepted;
}

RequestOutcome outcomeOf(const AcceptedRequest& accepted) {
  RequestOutcome outcome{
      accepted.id, writtenFormatName(accepted.format, accepted.chosen), 0, {}, 0, accepted.outputs};
  // The request is undoable only if it placed at least one output.
  if (!accepted.outputs.empty()) outcome.undoable.push_back(accepted.id);
  for (const Job& job : accepted.jobs) {
    if (job.state == JobState::done) ++outcome.converted;
    if (job.state == JobState::done && !job.note.empty()) {
      outcome.notes.push_back({platform::validUtf8(job.source.filename().string()), job.note});
    }
    if (job.state == JobState::cancelled) ++outcome.cancelled;
    if (job.state == JobState::skipped) {
      outcome.skipped.push_back({platform::validUtf8(job.source.filename().string()), job.failure});
    }
    if (job.originalTrashed) ++outcome.trashed;
    if (!job.originalKept.empty()) {
      outcome.kept.push_back(
          {platform::validUtf8(job.source.filename().string()), job.originalKept});
    }
    // Only failed jobs reach the failure list. An empty reason is reported as kReasonUnknown, and
    // every name passes through validUtf8.
    if (job.state != JobState::failed) continue;
    outcome.failures.push_back({platform::validUtf8(job.source.filename().string()),
                                job.failure.empty() ? std::string(kReasonUnknown) : job.failure});
  }
  return outcome;
}

}  // namespace host
