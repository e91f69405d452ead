#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/records.h"
#include "host/request_outcome.h"
#include "platform/core/directory.h"
#include "platform/core/files.h"

// The steps on a taken request's files that answering, converting and taking over work share.
// The queue and answer folders are opened for each step without following a link in their
// place, and every file is reached by name inside them: nothing is read or written outside the
// state root through a planted link. Failures are logged where a step says so.
namespace host {

// TakenRequest is a request file this host has taken out of the queue: its private location
// now ("requests/.taken-<pid>-<queue name>"), the name it had in the queue (the request's
// identifier and ".json") and, when the file could be opened for it, the flock this host holds
// on it for as long as it owns the request. A taken file nobody holds a lock on belongs to a
// host that is gone.
struct TakenRequest {
  std::filesystem::path location;
  std::string queueName;
  std::optional<platform::LockFile> ownership;
};

// takenName: the hidden name under which this process holds the request `queueName`.
std::string takenName(std::string_view queueName);

}  // namespace host

namespace host::steps {

// kTakenPrefix starts the hidden name of a taken request: "<prefix><pid>-<queue name>".
inline constexpr std::string_view kTakenPrefix = ".taken-";

// labelOf: "request <identifier>", for log lines, as valid UTF-8.
std::string labelOf(std::string_view queueName);
// nameOf: the entry name of a file in its folder.
std::string nameOf(const std::filesystem::path& location);
// queueOf: the queue folder holding a taken file; throws the opening error.
platform::Directory queueOf(const TakenRequest& taken);

// writeAnswer writes `ack` as `queueName` in the answers, prepared first; throws.
void writeAnswer(const std::filesystem::path& root, std::string_view queueName,
                 const FinderConversion::Acknowledgement& ack);
// answerOf: the acknowledgement named `queueName`, when there is a readable one.
std::optional<FinderConversion::Acknowledgement> answerOf(const std::filesystem::path& root,
                                                          std::string_view queueName);
// requestOf: the request in a taken file, when it can be read.
std::optional<FinderConversion::Request> requestOf(const TakenRequest& taken);
// putBack returns a taken request to the queue under its own name; failures are logged.
void putBack(const TakenRequest& taken);
// choicesName: the hidden entry beside a taken request that holds the settings it was
// accepted with, ".settings-<identifier>.json" (converter/request_choices.h); olderChoicesName:
// ".settings-<identifier>.ini", where hosts before kept them in the settings file's form.
std::string choicesName(std::string_view queueName);
std::string olderChoicesName(std::string_view queueName);
// discard removes a taken request file, and the settings kept beside it; failures are logged.
void discard(const TakenRequest& taken);

// oldestFirst: the names of the regular files in `folder` that `wanted` picks, oldest first by
// modification time (a rename keeps the time the provider wrote the request), so that requests
// are served in the order they were made, however often hosts die.
std::vector<std::string> oldestFirst(const platform::Directory& folder,
                                     const std::function<bool(const std::string&)>& wanted);

// Hold is how holdAsMine treats a file it cannot lock: take it without the lock (it cannot be
// read either and is refused at once), or leave it.
enum class Hold { evenUnlocked, onlyLocked };

// holdAsMine takes the file `name` of `queue` as this process's: an flock on it first (taken
// without waiting, so no host ever sees another's taken file unlocked), then a rename to
// takenName(queueName) unless it has that name already. Nullopt when another host holds it or
// renamed it first.
std::optional<TakenRequest> holdAsMine(platform::Directory& queue, const std::string& name,
                                       const std::string& queueName, Hold hold);

// tell passes a settled request's outcome on; what the handler throws is logged.
void tell(const OutcomeHandler& settled, const RequestOutcome& outcome, const std::string& label);

}  // namespace host::steps
