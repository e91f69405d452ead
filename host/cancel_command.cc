#include "host/cancel_command.h"

#include <chrono>
#include <cstdio>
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

// inFlight: the requests whose answer says they are accepted and not finished.
std::set<std::string> inFlight(const fs::path& root) {
  std::set<std::string> requests;
  std::optional<platform::Directory> answers =
      FinderConversion::existingStateDirectory(root, FinderConversion::names::kAcknowledgements);
  if (!answers) return requests;
  for (const platform::Directory::Entry& entry : answers->entries()) {
    if (entry.name.starts_with('.') || !entry.name.ends_with(".json")) continue;
    const auto ack =
        FinderConversion::tryRead<FinderConversion::Acknowledgement>(*answers, entry.name);
    if (ack && ack->accepted && !ack->terminal) requests.insert(ack->id.text());
  }
  return requests;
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
  for (const std::string& id : wanted) {
    if (left.contains(id)) {
      std::printf("Request %s did not stop: no converter answered.\n", id.c_str());
      status = 1;
    } else {
      std::printf("Cancelled request %s.\n", id.c_str());
    }
  }
  return status;
}

}  // namespace host
