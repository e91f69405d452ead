#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"

namespace platform::testing {

// JobViewCall is one call a job view received: its object path, its method and its arguments
// written out ("setTotalAmount 16 files"; a variant's content as it stands).
struct JobViewCall {
  std::string path;
  std::string method;
  std::string arguments;
  bool operator==(const JobViewCall&) const = default;
};

// JobViewServerStandIn stands in for Plasma's job tracker on a test's private bus: on a
// connection and a thread of its own it owns org.kde.JobViewServer, answers requestView with a
// new view, /JobViewServer/JobView/1, 2..., serves the views' org.kde.JobViewV2 methods and
// records every call (requestView included, on the server's path). Throws Error when the bus
// cannot be reached or the name cannot be had; the destructor gives the name back.
class JobViewServerStandIn {
 public:
  explicit JobViewServerStandIn(const std::string& address);
  ~JobViewServerStandIn();
  JobViewServerStandIn(const JobViewServerStandIn&) = delete;
  JobViewServerStandIn& operator=(const JobViewServerStandIn&) = delete;

  std::vector<JobViewCall> calls() const;
  // waitForCall: true once a call of `method` has arrived, false when `timeout` passed first.
  bool waitForCall(const std::string& method, Seconds timeout) const;
  // requestCancel emits the view's cancelRequested, as Plasma does when its Cancel is clicked.
  void requestCancel(const std::string& path);

 private:
  class Server;
  std::unique_ptr<Server> server_;
};

}  // namespace platform::testing
