#include "host/cancel_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "exchange/constants.h"
#include "exchange/record_files.h"
#include "exchange/records.h"
#include "platform/core/uuid.h"
#include "platform/linux/directory_events.h"
#include "platform/notifications/progress_notification.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A converter stops a request within a second; this leaves room for a loaded machine.
constexpr std::chrono::seconds kStopWait{5};

// The state a converter's answer records for a job the user stopped (converter/job.cc).
constexpr std::string_view kCancelledState = "cancelled";

// answers: the answer of every request in the queue, by identifier.
std::map<std::string, FinderConversion::Acknowledgement> answers(const fs::path& root) {
  std::map<std::string, FinderConversion::Acknowledgement> found;
  std::optional<platform::Directory> folder =
      FinderConversion::existingStateDirectory(root, FinderConversion::names::kAcknowledgements);
  if (!folder) return found;
  for (const platform::Directory::Entry& entry : folder->entries()) {
    if (!FinderConversion::isRecordName(entry.name)) continue;
    auto ack = FinderConversion::tryRead<FinderConversion::Acknowledgement>(*folder, entry.name);
    if (!ack) continue;
    std::string id = ack->id.text();
    found.emplace(std::move(id), *std::move(ack));
  }
  return found;
}

// inFlight: the requests whose answer says they are accepted and not finished.
std::set<std::string> inFlight(const fs::path& root) {
  std::set<std::string> requests;
  for (const auto& [id, ack] : answers(root)) {
    if (FinderConversion::inFlight(ack)) requests.insert(id);
  }
  return requests;
}

// stoppedAny: the request's final answer has a job the cancel ended. A request whose last job
// finished while the cancel was on its way ends with every job done: nothing was stopped.
bool stoppedAny(const FinderConversion::Acknowledgement& ack) {
  return std::ranges::any_of(ack.states,
                             [](const auto& state) { return state.second == kCancelledState; });
}

}  // namespace

int runCancel(const std::vector<std::string>& arguments) {
  std::set<std::string> named;
  for (const std::string& argument : arguments) {
    const std::optional<platform::Uuid> id = platform::Uuid::parse(argument);
    if (!id) {
      std::fprintf(stderr, "Tonebrook: \"%s\" is not a request identifier.\n", argument.c_str());
      return 2;
    }
    named.insert(id->text());
  }
  const fs::path root = FinderConversion::stateRoot();
  const std::set<std::string> running = inFlight(root);
  std::set<std::string> wanted = named.empty() ? running : std::set<std::string>{};
  int status = 0;
  for (const std::string& id : named) {
    if (running.contains(id)) {
      wanted.insert(id);
    } else {
      std::printf("Request %s is not being converted.\n", id.c_str());
      status = 1;
    }
  }
  if (wanted.empty()) {
    if (named.empty()) std::puts("Nothing is being converted.");
    return status;
  }
  std::optional<platform::DirectoryEvents> changes =
      platform::DirectoryEvents::open(FinderConversion::acknowledgements(root));
  if (!platform::sendCancel({named.begin(), named.end()})) {
    std::fputs("Tonebrook: the session bus cannot be reached, so nothing was cancelled.\n", stderr);
    return 1;
  }
  // Each request stops once its answer says so: every job ended.
  const Clock::time_point deadline = Clock::now() + kStopWait;
  std::set<std::string> left = wanted;
  while (!left.empty() && Clock::now() < deadline) {
    const std::set<std::string> still = inFlight(root);
    std::erase_if(left, [&](const std::string& id) { return !still.contains(id); });
    if (left.empty()) break;
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (changes) {
      changes->wait(std::min(wait, std::chrono::milliseconds(500)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // no watch to be had
    }
  }
  // Each request is told as it ended: only one with a job the cancel ended was stopped.
  const std::map<std::string, FinderConversion::Acknowledgement> ended = answers(root);
  for (const std::string& id : wanted) {
    const auto answer = ended.find(id);
    if (left.contains(id)) {
      std::printf("Request %s did not stop: no converter answered.\n", id.c_str());
      status = 1;
    } else if (answer == ended.end()) {
      std::printf(
          "Request %s ended, but its answer is gone: whether it was stopped is not known.\n",
          id.c_str());
      status = 1;
    } else if (stoppedAny(answer->second)) {
      std::printf("Cancelled request %s.\n", id.c_str());
    } else {
      std::printf("Request %s finished before it could be stopped.\n", id.c_str());
      status = 1;
    }
  }
  return status;
}

}  // namespace host
