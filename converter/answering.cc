#include "converter/answering.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "converter/conversion.h"
#include "converter/failure_reasons.h"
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

// sourcesOf resolves every input or names the first that cannot be read.
std::vector<fs::path> sourcesOf(const Request& request, std::string& refusal) {
  std::vector<fs::path> sources;
  for (const Input& input : request.inputs) {
    std::optional<fs::path> source = sourceOf(input);
    if (!source || !isReadableFile(*source)) {
      refusal = unreadableInputSentence(source ? *source : fs::path(input.url.text()));
      return {};
    }
    sources.push_back(*source);
  }
  return sources;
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
        FinderConversion::refuse(root, *id, std::string(kUnreadableRequestSentence));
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
    std::vector<fs::path> sources;
    if (refusal.empty()) sources = sourcesOf(*request, refusal);
    if (refusal.empty() && !ffmpegAvailable()) refusal = kNoConverterSentence;
    if (!refusal.empty()) {
      FinderConversion::refuse(root, request->id, refusal);
      discard(taken);
      return std::nullopt;
    }
    AcceptedRequest accepted{root, {}, request->id, request->format, {}};
    for (fs::path& source : sources) {
      accepted.jobs.push_back({platform::Uuid::random(), std::move(source)});
    }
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
