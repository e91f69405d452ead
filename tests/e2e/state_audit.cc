/*
 * Checks the invariants of a state root after soak and race events, turning each broken one into a
 * readable line. recordProblems walks the whole root and matches every ".json" file to a decoder
 * chosen by its folder and name (decoderFor, problemOf). RequestLedger gathers every identifier
 * seen in "requests" through a NameWatch, then compares it with what the acknowledgements,
 * requests and rejected folders still hold. acknowledgements decodes each acknowledgement into a
 * summary that settled also uses, and outputProblems compares the files written beside the inputs
 * with a reference conversion.
 */
#include "tests/e2e/state_audit.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "exchange/constants.h"
#include "exchange/record_files.h"
#include "host/undo_record.h"
#include "lifetime/finder_provider_lifetime.h"
#include "platform/core/error.h"
#include "platform/core/files.h"

namespace e2e {
namespace {

namespace names = FinderConversion::names;

// A taken request is named "<prefix><token>-<id>.json"; tracedIds drops everything up to the first
// dash after the prefix to recover "<id>.json".
constexpr std::string_view kTakenPrefix = ".taken-";

// decoderFor: how the ".json" file at `relative` (to the state root) must decode; nullptr for a
// place where no record belongs.
std::function<void(const fs::path&)> decoderFor(const fs::path& relative) {
  using namespace FinderConversion;
  const std::string folder = relative.parent_path().string();
  const std::string name = relative.filename().string();
  // An empty parent means the file sits directly in the state root, where only these fixed names
  // are records.
  if (folder.empty()) {
    if (name == names::kReceipt) return [](const fs::path& p) { read<Receipt>(p); };
    if (name == names::kProviderState) {
      return [](const fs::path& p) { read<FinderProviderLifetime::State>(p); };
    }
    if (name == names::kProviderRetire) return [](const fs::path& p) { read<Uuid>(p); };
    if (name == names::kProviderError) return [](const fs::path& p) { read<std::string>(p); };
    if (name == names::kPackagedInbox) {
      // Any JSON value is accepted here; calling type() only forces the whole document to parse.
      return [](const fs::path& p) { nlohmann::json::parse(readDocument(p)).type(); };
    }
    return nullptr;
  }
  // Beside a taken request, the settings it was accepted with: a JSON object of groups.
  if (folder == names::kRequests && name.starts_with(".settings-")) {
    return [](const fs::path& p) {
      if (!nlohmann::json::parse(readDocument(p)).is_object())
        throw std::runtime_error("not an object");
    };
  }
  // This must come after the ".settings-" check above, or a settings object in "requests" would be
  // decoded as a Request and reported.
  if (folder == names::kRequests || folder == names::kRejected) {
    return [](const fs::path& p) { read<Request>(p); };
  }
  if (folder == names::kAcknowledgements) {
    return [](const fs::path& p) { read<Acknowledgement>(p); };
  }
  if (folder == host::kUndoFolder) {
    return [](const fs::path& p) { host::decodeUndoRecord(readDocument(p)); };
  }
  return nullptr;
}

// problemOf: what is wrong with the record file at `path`, nullopt when it decodes (or has
// gone meanwhile: a file replaced or taken while it was looked at is no fault).
std::optional<std::string> problemOf(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_relative(root);
  const auto decode = decoderFor(relative);
  if (!decode) return relative.string() + ": no record belongs here";
  try {
    decode(path);
    return std::nullopt;
  } catch (const platform::Error& error) {
    std::error_code gone;
    if (!fs::exists(fs::symlink_status(path, gone))) return std::nullopt;
    return relative.string() + ": " + error.description();
  } catch (const std::exception& error) {
    return relative.string() + ": " + error.what();
  }
}

std::optional<std::string> idOfQueueName(std::string_view name) {
  if (!name.ends_with(".json")) return std::nullopt;
  // Drops the five characters of ".json", so "<uuid>.json" leaves just "<uuid>" for the parse.
  name.remove_suffix(5);
  if (!platform::Uuid::parse(std::string(name))) return std::nullopt;
  return std::string(name);
}

// tracedIds: identifiers present in `folder` under their own name, or taken by a host.
std::set<std::string> tracedIds(const fs::path& folder) {
  std::set<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(kTakenPrefix)) {
      const std::size_t dash = name.find('-', kTakenPrefix.size());
      // A taken name with no dash after the prefix carries no identifier and is skipped.
      if (dash == std::string::npos) continue;
      name = name.substr(dash + 1);
    }
    if (auto id = idOfQueueName(name)) found.insert(*id);
  }
  return found;
}

// preparedQueue prepares both queue folders as a delivery does, so that the queue can be
// watched before the first request; the path of "requests".
fs::path preparedQueue(const fs::path& root) {
  // Both folders are created here; only the "requests" path is returned, for the NameWatch to
  // watch.
  FinderConversion::stateDirectory(root, names::kAcknowledgements);
  return FinderConversion::stateDirectory(root, names::kRequests).path();
}

}  // namespace

std::vector<std::string> recordProblems(const fs::path& root) {
  std::vector<std::string> problems;
  std::error_code error;
  fs::recursive_directory_iterator walk(root, error);
  // The walk stops at its first error; a root that does not exist yields no problems, because that
  // error is filtered out below.
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const fs::path& path = walk->path();
    if (!path.filename().string().ends_with(".json")) continue;
    if (auto problem = problemOf(root, path)) problems.push_back(*problem);
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    problems.push_back(root.string() + ": not walked: " + error.message());
  }
  return problems;
}

bool lockFree(const fs::path& root, std::string_view name) {
  // If the file is removed between this check and openExisting, the open fails and the lock counts
  // as not free.
  if (!fs::exists(root / name)) return true;
  std::optional<platform::LockFile> lock = platform::LockFile::openExisting(root / name);
  return lock && lock->tryLockExclusive();
}

// watch_ is built from the constructor argument rather than root_, so the folders exist before
// watching begins.
RequestLedger::RequestLedger(const fs::path& root) : root_(root), watch_(preparedQueue(root)) {}

void RequestLedger::update() {
  // Identifiers are only added, never removed, so a request stays in ids_ after it has been
  // acknowledged or deleted.
  for (const std::string& name : watch_.collect()) {
    if (auto id = idOfQueueName(name)) ids_.insert(*id);
  }
}

std::vector<std::string> RequestLedger::untraced() const {
  // An identifier counts as traced when it appears in any of the three folders, under its own name
  // or under a taken name.
  std::set<std::string> traced = tracedIds(root_ / names::kAcknowledgements);
  traced.merge(tracedIds(root_ / names::kRequests));
  traced.merge(tracedIds(root_ / names::kRejected));
  std::vector<std::string> missing;
  for (const std::string& id : ids_) {
    if (!traced.contains(id)) missing.push_back(id);
  }
  return missing;
}

std::vector<std::string> RequestLedger::lost() {
  update();
  std::vector<std::string> missing = untraced();
  // At most five extra looks 100 ms apart, about half a second, and they stop as soon as nothing
  // is missing.
  for (int look = 0; look < 5 && !missing.empty(); ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    missing = untraced();
  }
  return missing;
}

std::map<std::string, AcknowledgementSummary> acknowledgements(const fs::path& root) {
  std::map<std::string, AcknowledgementSummary> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root / names::kAcknowledgements, error)) {
    const std::string name = entry.path().filename().string();
    // Only "<uuid>.json" files count, and an acknowledgement that fails to decode (tryRead empty)
    // is skipped rather than reported.
    if (!idOfQueueName(name)) continue;
    auto ack = FinderConversion::tryRead<FinderConversion::Acknowledgement>(entry.path());
    if (!ack) continue;
    AcknowledgementSummary summary;
    summary.accepted = ack->accepted;
    summary.terminal = ack->terminal;
    summary.message = ack->message;
    summary.jobs = ack->jobs.size();
    // done and cancelled count the entries of the states map, which may name jobs that are not in
    // jobs.
    for (const auto& [job, state] : ack->states) {
      summary.done += state == "done" ? 1U : 0U;
      summary.cancelled += state == "cancelled" ? 1U : 0U;
    }
    for (const platform::Uuid& job : ack->jobs) {
      const auto state = ack->states.find(job.text());
      // A job with no entry in states gives an empty string, so states always has one entry per
      // job in job order.
      summary.states.push_back(state == ack->states.end() ? std::string() : state->second);
    }
    for (const platform::Url& output : ack->outputs) {
      // Outputs that are not file URLs are dropped.
      if (auto path = output.filePath()) summary.outputs.push_back(*path);
    }
    found[*idOfQueueName(name)] = std::move(summary);
  }
  return found;
}

bool settled(const fs::path& root) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root / names::kRequests, error)) {
    const std::string name = entry.path().filename().string();
    // Both a queued "<uuid>.json" and a taken file keep the root unsettled; ".settings-" files do
    // not.
    if (idOfQueueName(name) || name.starts_with(kTakenPrefix)) return false;
  }
  for (const auto& [id, ack] : acknowledgements(root)) {
    // A rejected request (not accepted) counts as answered even though it never becomes terminal.
    if (ack.accepted && !ack.terminal) return false;
  }
  return true;
}

std::vector<std::string> outputProblems(const fs::path& directory,
                                        const std::set<std::string>& inputs,
                                        const std::set<std::string>& converted,
                                        std::string_view extension, const std::string& reference,
                                        bool finished) {
  const std::string suffix = "." + std::string(extension);
  std::vector<std::string> problems;
  std::set<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    // A hidden partial output is only a fault once the run has finished; while a conversion is
    // still running it is expected.
    if (name.starts_with(".tonebrook-")) {
      if (finished) problems.push_back(name + ": a partial output is left");
      continue;
    }
    if (name.starts_with('.') || !name.ends_with(suffix)) continue;
    // For example, with extension "mp3", "a 2.mp3" gives the stem "a 2"; that stem is not among
    // the inputs, so it is reported as a second output.
    const std::string stem = name.substr(0, name.size() - suffix.size());
    if (!inputs.contains(stem)) {
      problems.push_back(name + ": a second output of one input, or of no input");
      continue;
    }
    found.insert(stem);
    if (readBytes(entry.path()) != reference) {
      problems.push_back(name + ": under its final name, but not the whole conversion");
    }
  }
  if (finished) {
    // Only inputs whose request was queued (converted) must have an output; an input that is in
    // inputs but not in converted may have none.
    for (const std::string& stem : converted) {
      if (!found.contains(stem)) problems.push_back(stem + ".wav: never converted");
    }
  }
  return problems;
}

std::string readBytes(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

}  // namespace e2e
