#include "converter/accepted_request.h"

#include <algorithm>
#include <utility>

#include "converter/conversion.h"
#include "converter/failure_reasons.h"
#include "exchange/formats.h"
#include "platform/core/unicode.h"

namespace host {

namespace fs = std::filesystem;

bool AcceptedRequest::terminal() const {
  return std::all_of(jobs.begin(), jobs.end(), [](const Job& job) { return hasEnded(job.state); });
}

FinderConversion::Acknowledgement AcceptedRequest::acknowledgement() const {
  FinderConversion::Acknowledgement ack;
  ack.id = id;
  ack.accepted = true;
  for (const Job& job : jobs) {
    ack.jobs.push_back(job.id);
    ack.states[job.id.text()] = std::string(recordedState(job.state));
  }
  ack.outputs = outputs;
  ack.terminal = terminal();
  return ack;
}

void AcceptedRequest::dropHiddenNames() const {
  const FinderConversion::Format* row = FinderConversion::findFormat(format);
  if (row == nullptr) return;
  for (const Job& job : jobs) {
    if (job.state == JobState::done) dropHiddenName(job.source, row->extension, job.id.text());
  }
}

AcceptedRequest resumedRequest(const fs::path& root, TakenRequest taken,
                               const FinderConversion::Request& request,
                               const FinderConversion::Acknowledgement& ack) {
  AcceptedRequest accepted{root, std::move(taken), ack.id, request.format, {}, ack.outputs};
  for (std::size_t index = 0; index < ack.jobs.size() && index < request.inputs.size(); ++index) {
    const FinderConversion::Input& input = request.inputs[index];
    Job job{ack.jobs[index], steps::sourceOf(input).value_or(fs::path(input.url.text()))};
    const auto recorded = ack.states.find(job.id.text());
    const std::optional<JobState> state =
        recorded == ack.states.end() ? std::nullopt : jobStateOf(recorded->second);
    job.state = state.value_or(JobState::failed);
    accepted.jobs.push_back(std::move(job));
  }
  return accepted;
}

RequestOutcome outcomeOf(const AcceptedRequest& accepted) {
  RequestOutcome outcome{accepted.id, accepted.format, 0, {}, 0, accepted.outputs};
  for (const Job& job : accepted.jobs) {
    if (job.state == JobState::done) ++outcome.converted;
    if (job.state != JobState::failed) continue;
    outcome.failures.push_back({platform::validUtf8(job.source.filename().string()),
                                job.failure.empty() ? std::string(kReasonUnknown) : job.failure});
  }
  return outcome;
}

}  // namespace host
