/*
 * Watches the request queue on a background thread, so that the request files of this client's
 * Convert calls are read while they still exist under one of their names. The constructor records
 * every identifier already in the queue or the acknowledgements into before_, then starts the
 * watcher. watch and identify both call look under mutex_, which adds the inputs of each new,
 * readable request to seen_. identify takes the first entry of seen_ whose inputs equal the call's
 * files and records it in found_, so two calls with the same files get two different requests.
 */
#include "services/request_tracker.h"

#include <algorithm>
#include <chrono>

#include "exchange/constants.h"
#include "exchange/record_files.h"
#include "exchange/records.h"
#include "platform/core/directory.h"
#include "platform/linux/directory_events.h"

namespace services {
namespace {

namespace fs = std::filesystem;
using FinderConversion::names::kAcknowledgements;
using FinderConversion::names::kRequests;

constexpr std::string_view kJson = ".json";
constexpr std::string_view kTakenPrefix = ".taken-";
constexpr std::size_t kIdentifierLength = 36;
// How soon the watcher notices that it should stop when nothing happens in the queue.
constexpr std::chrono::milliseconds kStopCheck{100};

std::vector<std::string> entryNames(const fs::path& folder) {
  std::vector<std::string> names;
  try {
    if (auto directory = platform::Directory::openIfPresent(folder)) {
      for (auto& entry : directory->entries()) names.push_back(std::move(entry.name));
    }
  } catch (const platform::Error&) {  // NOLINT(bugprone-empty-catch): nothing to read there
  }
  return names;
}

}  // namespace

std::optional<platform::Uuid> requestIdentifierOf(std::string_view name) {
  if (!name.ends_with(kJson)) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - kJson.size());
  if (stem.starts_with(kTakenPrefix)) {
    stem.remove_prefix(kTakenPrefix.size());
    // ".taken-4121-<ID>.json" leaves "4121-<ID>"; the first dash ends the pid, which must be one
    // or more digits, and the rest must be the identifier.
    const std::size_t dash = stem.find('-');
    if (dash == std::string_view::npos || dash == 0 ||
        !std::all_of(stem.begin(), stem.begin() + static_cast<std::ptrdiff_t>(dash),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    stem.remove_prefix(dash + 1);
  }
  // The length check turns away other names, such as temporary files, before any parsing.
  if (stem.size() != kIdentifierLength) return std::nullopt;
  return platform::Uuid::parse(stem);
}

RequestTracker::RequestTracker(fs::path root) : root_(std::move(root)) {
  std::error_code error;
  if (fs::is_directory(root_, error)) {
    try {
      FinderConversion::prepare(root_ / kRequests);
    } catch (const platform::Error&) {  // NOLINT(bugprone-empty-catch): then the provider fails
    }
  }
  for (const fs::path& folder : {root_ / kRequests, root_ / kAcknowledgements}) {
    for (const std::string& name : entryNames(folder)) {
      if (auto id = requestIdentifierOf(name)) before_.insert(id->text());
    }
  }
  // The thread starts only after before_ is filled, since look reads before_ while it runs.
  watcher_ = std::thread([this] { watch(); });
}

RequestTracker::~RequestTracker() {
  // The watcher sees stopping_ after at most one kStopCheck wait; if it has already returned for
  // lack of events, join returns at once.
  stopping_ = true;
  watcher_.join();
}

void RequestTracker::watch() {
  std::optional<platform::DirectoryEvents> events =
      platform::DirectoryEvents::open(root_ / kRequests);
  while (!stopping_) {
    {
      const std::lock_guard lock(mutex_);
      look();
    }
    // Without a watch (no queue folder), identify's own look is all there is.
    if (!events) return;
    events->wait(kStopCheck);
  }
}

void RequestTracker::look() {
  for (const std::string& name : entryNames(root_ / kRequests)) {
    const std::optional<platform::Uuid> id = requestIdentifierOf(name);
    // Each identifier is read once: after a request enters seen_, its later taken name is skipped.
    if (!id || before_.contains(id->text()) || seen_.contains(id->text())) continue;
    // A file being replaced or half-written reads as nothing; the next event brings it again.
    if (auto request =
            FinderConversion::tryRead<FinderConversion::Request>(root_ / kRequests / name)) {
      std::vector<platform::Url> inputs;
      for (const auto& input : request->inputs) inputs.push_back(input.url);
      seen_.emplace(id->text(), std::move(inputs));
    }
  }
}

std::optional<platform::Uuid> RequestTracker::identify(const std::vector<platform::Url>& files) {
  const std::lock_guard lock(mutex_);
  look();
  for (const auto& [id, inputs] : seen_) {
    // insert fails for a request already given out, so the search goes on to another with the same
    // inputs; seen_ is ordered by identifier text, not by arrival.
    if (inputs == files && found_.insert(id).second) return platform::Uuid::parse(id);
  }
  return std::nullopt;
}

}  // namespace services
