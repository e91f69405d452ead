#include "converter/takeover.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "converter/conversion.h"
#include "converter/request_choices.h"
#include "converter/request_files.h"
#include "exchange/formats.h"
#include "exchange/record_files.h"
#include "exchange/records.h"
#include "host/log.h"

// Taking over the work of hosts that are gone: taken request files nobody holds a lock on, and
// acknowledgements left unfinished without a request.
namespace host {
namespace {

namespace fs = std::filesystem;
using FinderConversion::Acknowledgement;
using FinderConversion::Request;
using namespace steps;

// failRemaining marks every queued job failed and the acknowledgement terminal. The inputs are
// not known here, so the outcome counts the failed jobs without names.
void failRemaining(const fs::path& root, std::string_view queueName, Acknowledgement ack,
                   const OutcomeHandler& settled) {
  RequestOutcome outcome{ack.id, {}, 0, {}, 0, ack.outputs};
  for (const platform::Uuid& job : ack.jobs) {
    std::string& recorded = ack.states[job.text()];
    std::optional<JobState> state = jobStateOf(recorded);
    if (!state || !hasEnded(*state)) state = JobState::failed;
    recorded = recordedState(*state);
    if (state == JobState::done) ++outcome.converted;
    if (state == JobState::failed) ++outcome.failedUnnamed;
  }
  ack.terminal = true;
  try {
    writeAnswer(root, queueName, ack);
    logEvent(labelOf(queueName) + ": its host is gone and the request with it; jobs left failed");
  } catch (const std::exception& error) {
    logEvent(labelOf(queueName) + ": acknowledgement not updated: " + error.what());
    return;
  }
  tell(settled, outcome, labelOf(queueName));
}

std::optional<std::string> queueNameOfTaken(const std::string& name) {
  if (!name.starts_with(kTakenPrefix)) return std::nullopt;
  const std::size_t dash = name.find('-', kTakenPrefix.size());
  if (dash == std::string::npos || dash == kTakenPrefix.size()) return std::nullopt;
  for (std::size_t at = kTakenPrefix.size(); at < dash; ++at) {
    if (name[at] < '0' || name[at] > '9') return std::nullopt;
  }
  std::string queueName = name.substr(dash + 1);
  if (!FinderConversion::isRecordName(queueName)) return std::nullopt;
  return queueName;
}

bool isTaken(const platform::Directory& queue, std::string_view queueName) {
  for (const std::string& name : steps::oldestFirst(
           queue, [](const std::string& name) { return queueNameOfTaken(name).has_value(); })) {
    if (queueNameOfTaken(name) == queueName) return true;
  }
  return false;
}

// resume: the accepted request of an adopted file, or nullopt once it has been settled.
std::optional<AcceptedRequest> resume(const fs::path& root, TakenRequest taken,
                                      const OutcomeHandler& settled) {
  const std::string label = labelOf(taken.queueName);
  std::optional<Acknowledgement> ack = answerOf(root, taken.queueName);
  if (!ack) {
    putBack(taken);
    logEvent(label + ": its host is gone before answering; back in the queue");
    return std::nullopt;
  }
  std::optional<Request> request = requestOf(taken);
  if (!FinderConversion::inFlight(*ack)) {
    // Its host may have gone between the last record and dropping the hidden names.
    if (ack->accepted && request) {
      resumedRequest(root, {}, *request, *ack, choicesOf(taken)).dropHiddenNames();
    }
    discard(taken);
    return std::nullopt;
  }
  if (!request || FinderConversion::findFormat(request->format) == nullptr ||
      request->inputs.size() != ack->jobs.size()) {
    failRemaining(root, taken.queueName, *ack, settled);
    discard(taken);
    return std::nullopt;
  }
  logEvent(label + ": its host is gone; converting its remaining files");
  // Converted with the settings it was accepted with, into the folders its first host chose.
  const settings::Settings chosen = choicesOf(taken);
  return resumedRequest(root, std::move(taken), *request, *ack, chosen);
}

}  // namespace

std::vector<AcceptedRequest> resumeAbandoned(const fs::path& root, const OutcomeHandler& settled) {
  namespace names = FinderConversion::names;
  std::optional<platform::Directory> queue =
      FinderConversion::existingStateDirectory(root, names::kRequests);
  std::optional<platform::Directory> answers =
      FinderConversion::existingStateDirectory(root, names::kAcknowledgements);
  std::vector<AcceptedRequest> resumed;
  const auto isTakenFile = [](const std::string& name) {
    return queueNameOfTaken(name).has_value();
  };
  for (const std::string& file :
       queue ? steps::oldestFirst(*queue, isTakenFile) : std::vector<std::string>{}) {
    std::optional<TakenRequest> taken =
        steps::holdAsMine(*queue, file, *queueNameOfTaken(file), steps::Hold::onlyLocked);
    if (!taken) continue;
    if (auto accepted = resume(root, *std::move(taken), settled)) {
      resumed.push_back(*std::move(accepted));
    }
  }
  if (!answers) return resumed;
  // Acknowledgements left unfinished with no request to finish them from.
  for (const platform::Directory::Entry& entry : answers->entries()) {
    const std::string& name = entry.name;
    if (!FinderConversion::isRecordName(name)) continue;
    auto unfinished = [&]() -> std::optional<Acknowledgement> {
      auto ack = FinderConversion::tryRead<Acknowledgement>(*answers, name);
      if (ack && FinderConversion::inFlight(*ack)) return ack;
      return std::nullopt;
    };
    if (!unfinished() || (queue && isTaken(*queue, name))) continue;
    // A live host writes the terminal answer before it lets its taken file go: read again.
    if (std::optional<Acknowledgement> ack = unfinished()) failRemaining(root, name, *ack, settled);
  }
  return resumed;
}

}  // namespace host
