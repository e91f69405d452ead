#include "converter/answering.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "converter/chosen_input.h"
#include "converter/conversion.h"
#include "converter/failure_reasons.h"
#include "converter/request_choices.h"
#include "converter/request_files.h"
#include "exchange/record_files.h"
#include "exchange/records.h"
#include "host/log.h"
#include "platform/core/file_operations.h"
#include "platform/core/unicode.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using FinderConversion::Acknowledgement;
using FinderConversion::Input;
using FinderConversion::Request;

using namespace steps;

// jobsOf: one job per input, judged each on its own: one that cannot be converted fails with
// its reason, one chosen again (the same file under any spelling) is skipped; the rest queued.
std::vector<Job> jobsOf(const Request& request) {
  std::vector<Job> jobs;
  std::vector<platform::FileIdentity> chosen;
  for (const Input& input : request.inputs) {
    ChosenInput judged = chooseInput(input, Judging::answering);
    Job job{platform::Uuid::random(), std::move(judged.location)};
    job.check = judged.check;
    if (input.chosenFolder) job.chosenFolder = input.chosenFolder->filePath();
    if (!judged.failure.empty()) {
      job.state = JobState::failed;
      job.failure = std::move(judged.failure);
    } else if (std::find(chosen.begin(), chosen.end(), *judged.seen) != chosen.end()) {
      job.state = JobState::skipped;
      job.failure = kChosenTwiceReason;
    } else {
      chosen.push_back(*judged.seen);
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// noneConvertibleSentence: the refusal of a request none of whose inputs can be converted.
std::string noneConvertibleSentence(const std::vector<Job>& jobs) {
  if (jobs.size() == 1) return unreadableInputSentence(jobs.front().source);
  return "Tonebrook cannot read any of the " + std::to_string(jobs.size()) + " chosen files.";
}

// refuseForGood answers `id` with a refusal: nothing more will happen to it, so it is terminal.
void refuseForGood(const fs::path& root, const platform::Uuid& id, std::string sentence) {
  Acknowledgement refusal;
  refusal.id = id;
  refusal.accepted = false;
  refusal.message = std::move(sentence);
  refusal.terminal = true;
  writeAnswer(root, FinderConversion::fileName(id), refusal);
}

}  // namespace

std::string unreadableInputSentence(const fs::path& input) {
  return "Tonebrook cannot read \u201c" + platform::validUtf8(input.filename().string()) +
         "\u201d.";
}

std::optional<AcceptedRequest> answerRequest(const fs::path& root, TakenRequest taken) {
  // Held under this process's own name and lock, whoever took it.
  try {
    platform::Directory queue = queueOf(taken);
    if (!taken.ownership) {
      if (std::optional<TakenRequest> mine =
              holdAsMine(queue, nameOf(taken.location), taken.queueName, Hold::evenUnlocked)) {
        taken = *std::move(mine);
      }
    } else if (const std::string mine = takenName(taken.queueName);
               nameOf(taken.location) != mine &&
               queue.renameWithoutReplacing(nameOf(taken.location), mine)) {
      taken.location = queue.path() / mine;
    }
  } catch (const std::exception& error) {
    logEvent(labelOf(taken.queueName) + ": not held under this host's name: " + error.what());
  }
  try {
    std::optional<Request> request = requestOf(taken);
    if (!request) {
      std::string stem = fs::path(taken.queueName).stem().string();
      if (std::optional<platform::Uuid> id = platform::Uuid::parse(stem)) {
        refuseForGood(root, *id, std::string(kUnreadableRequestSentence));
      } else {
        // Without an identifier there is nobody to answer.
        logEvent(labelOf(taken.queueName) + ": unreadable and unnamed; removed");
      }
      discard(taken);
      return std::nullopt;
    }
    std::string refusal;
    try {
      FinderConversion::validate(*request);
    } catch (const platform::Error& error) {
      refusal = error.description();
    }
    std::vector<Job> jobs;
    if (refusal.empty()) {
      jobs = jobsOf(*request);
      if (std::all_of(jobs.begin(), jobs.end(),
                      [](const Job& job) { return job.state == JobState::failed; })) {
        refusal = noneConvertibleSentence(jobs);
      }
    }
    if (refusal.empty() && !ffmpegAvailable()) refusal = kNoConverterSentence;
    if (!refusal.empty()) {
      refuseForGood(root, request->id, std::move(refusal));
      discard(taken);
      return std::nullopt;
    }
    // Read once per request, so a change applies to the next one; kept with it for a host
    // that takes it over.
    AcceptedRequest accepted{
        root, {}, request->id, request->format, std::move(jobs), {}, currentSettings()};
    platform::Directory queue = queueOf(taken);
    keepChoices(queue, taken.queueName, accepted.chosen);
    writeAnswer(root, taken.queueName, accepted.acknowledgement());  // the provider waits for it
    accepted.taken = std::move(taken);
    return accepted;
  } catch (...) {
    // The request leaves the queue only once its answer is on disk.
    putBack(taken);
    throw;
  }
}

}  // namespace host
