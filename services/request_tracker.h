#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/url.h"
#include "platform/core/uuid.h"

namespace services {

// RequestTracker finds the requests this client's Convert calls queued. The call answers with
// no identifier, so the tracker reads each request file that appears in the queue while the
// calls run ("requests/<ID>.json", then "requests/.taken-<pid>-<ID>.json" once the converter has
// taken it, which stays until the acknowledgement is terminal) and remembers its inputs; after
// a call has succeeded, its request is the new one whose inputs are exactly the call's files.
// Reading while the calls run, on the queue's directory events, keeps the files from slipping
// away: a request is in the queue under one of its names from before it is acknowledged until
// its conversion has ended. Requests and acknowledgements present at the start are never
// taken for ours.
class RequestTracker {
 public:
  // The tracker starts watching the queue of the state root `root` at once (creating the queue
  // folder, as the provider does, when the state root exists without one).
  explicit RequestTracker(std::filesystem::path root);
  RequestTracker(const RequestTracker&) = delete;
  RequestTracker& operator=(const RequestTracker&) = delete;
  ~RequestTracker();  // stops watching

  // identify: the request of the call that has just succeeded with `files`, nullopt when none
  // can be found (its files were gone before they could be read). Each request is found once.
  std::optional<platform::Uuid> identify(const std::vector<platform::Url>& files);

 private:
  void watch();
  void look();  // reads the request files not seen yet; holds mutex_

  std::filesystem::path root_;
  std::mutex mutex_;
  std::set<std::string> before_;  // identifiers present at the start
  std::map<std::string, std::vector<platform::Url>> seen_;
  std::set<std::string> found_;
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

// requestIdentifierOf: the identifier in a queue entry's name, "<ID>.json" or
// ".taken-<pid>-<ID>.json"; nullopt for other names (temporary files).
std::optional<platform::Uuid> requestIdentifierOf(std::string_view name);

}  // namespace services
