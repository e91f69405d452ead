/*
 * Carries out the file steps of a taken request: taking it under a hidden per-process name with an
 * flock, reading it, writing and reading its acknowledgement, and putting it back or discarding it
 * with its kept settings. Each step reopens its folder through queueOf or answersOf and reaches
 * files by entry name, so no folder handle is kept between calls. The TakenRequest that holdAsMine
 * returns is what the queue steps work from.
 */
#include "converter/request_files.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "converter/conversion.h"
#include "exchange/record_files.h"
#include "host/log.h"
#include "platform/core/files.h"
#include "platform/core/unicode.h"

namespace host {

// The process id keeps two live hosts' names apart: pid 4123 and queue name "abc.json" give
// ".taken-4123-abc.json".
std::string takenName(std::string_view queueName) {
  return std::string(steps::kTakenPrefix) + std::to_string(platform::processId()) + "-" +
         std::string(queueName);
}

}  // namespace host

namespace host::steps {

namespace fs = std::filesystem;

namespace {

// answersOf: the answers folder, prepared, never through a link in its place.
platform::Directory answersOf(const fs::path& root) {
  return FinderConversion::stateDirectory(root, FinderConversion::names::kAcknowledgements);
}

}  // namespace

using FinderConversion::Acknowledgement;
using FinderConversion::Request;

std::string labelOf(std::string_view queueName) {
  // stem drops the last extension, so "abc.json" is logged as "request abc"; validUtf8 keeps a
  // name with bad bytes from breaking the log line.
  return "request " + platform::validUtf8(fs::path(queueName).stem().string());
}

// queueOf: the queue directory holding a taken file.
platform::Directory queueOf(const TakenRequest& taken) {
  return platform::Directory::open(taken.location.parent_path());
}

std::string nameOf(const fs::path& location) {
  return location.filename().string();
}

void writeAnswer(const fs::path& root, std::string_view queueName, const Acknowledgement& ack) {
  platform::Directory answers = answersOf(root);
  FinderConversion::write(ack, answers, queueName);
}

std::optional<Acknowledgement> answerOf(const fs::path& root, std::string_view queueName) {
  // Any exception, from opening the folder or reading the file, reads as no answer; a missing
  // answers folder also gives nullopt rather than being made.
  try {
    std::optional<platform::Directory> answers =
        FinderConversion::existingStateDirectory(root, FinderConversion::names::kAcknowledgements);
    if (!answers) return std::nullopt;
    return FinderConversion::tryRead<Acknowledgement>(*answers, queueName);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Request> requestOf(const TakenRequest& taken) {
  try {
    // Opening the queue and reading the file both happen inside the try, so either failing gives
    // nullopt.
    return FinderConversion::tryRead<Request>(queueOf(taken), nameOf(taken.location));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// putBack returns a taken request to the queue under its own name, for a later answer.
void putBack(const TakenRequest& taken) {
  try {
    // False means the queue holds a request under that name again; the taken file then keeps its
    // hidden name, and this is only logged.
    if (queueOf(taken).renameWithoutReplacing(nameOf(taken.location), taken.queueName)) return;
    logEvent(labelOf(taken.queueName) + ": not put back, the queue holds that name again");
  } catch (const std::exception& error) {
    logEvent(labelOf(taken.queueName) + ": not put back: " + error.what());
  }
}

std::string choicesName(std::string_view queueName) {
  // The stem drops the ".json" of the queue name: "abc.json" gives ".settings-abc.json",
  // dot-prefixed like the taken name.
  return ".settings-" + fs::path(queueName).stem().string() + ".json";
}

std::string olderChoicesName(std::string_view queueName) {
  return ".settings-" + fs::path(queueName).stem().string() + ".ini";
}

void discard(const TakenRequest& taken) {
  try {
    platform::Directory queue = queueOf(taken);
    // The taken file goes first; an exception from any removal skips the ones after it and is
    // logged, not thrown.
    queue.remove(nameOf(taken.location));
    // What remains of the request; gone already for one accepted before settings were kept.
    queue.remove(choicesName(taken.queueName));
    queue.remove(olderChoicesName(taken.queueName));
  } catch (const std::exception& error) {
    logEvent(labelOf(taken.queueName) + ": not removed from the queue: " + error.what());
  }
}

std::vector<std::string> oldestFirst(const platform::Directory& folder,
                                     const std::function<bool(const std::string&)>& wanted) {
  std::vector<std::pair<fs::file_time_type, std::string>> found;
  for (const platform::Directory::Entry& entry : folder.entries()) {
    if (entry.kind == platform::ItemKind::regularFile && wanted(entry.name)) {
      found.emplace_back(entry.modified, entry.name);
    }
  }
  // Pairs sort by time and then by name, so two requests with the same modification time still
  // come in a fixed order.
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  names.reserve(found.size());
  for (auto& item : found) names.push_back(std::move(item.second));
  return names;
}

std::optional<TakenRequest> holdAsMine(platform::Directory& queue, const std::string& name,
                                       const std::string& queueName, Hold hold) {
  // No lock when the file could not be opened for one; onlyLocked then leaves it, while
  // evenUnlocked goes on to rename it.
  std::optional<platform::LockFile> lock = queue.lockExisting(name);
  if (!lock && hold == Hold::onlyLocked) return std::nullopt;
  if (lock && !lock->tryLockExclusive()) return std::nullopt;  // another host holds it
  const std::string mine = takenName(queueName);
  if (name != mine) {
    try {
      if (!queue.renameWithoutReplacing(name, mine)) return std::nullopt;
    } catch (const platform::Error&) {
      return std::nullopt;  // taken by another host, which renamed it first
    }
  }
  // The lock moves into the result, so it is held for as long as the TakenRequest's ownership is.
  return TakenRequest{queue.path() / mine, queueName, std::move(lock)};
}

// tell passes a settled request's outcome on; what the handler throws is logged.
void tell(const OutcomeHandler& settled, const RequestOutcome& outcome, const std::string& label) {
  if (!settled) return;
  try {
    settled(outcome);
  } catch (const std::exception& error) {
    logEvent(label + ": its outcome was not told: " + error.what());
  }
}

}  // namespace host::steps
