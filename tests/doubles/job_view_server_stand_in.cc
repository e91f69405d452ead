// Plasma's job tracker as a test sees it: requestView and the JobViewV2 methods over sd-bus,
// recorded as text.
#include "tests/doubles/job_view_server_stand_in.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/core/error.h"

namespace platform::testing {
namespace {

constexpr const char* kName = "org.kde.JobViewServer";
constexpr const char* kServerPath = "/JobViewServer";
// Views are served as a fallback, so every path beneath this prefix answers the view methods, for
// example /JobViewServer/JobView/7, whether or not requestView handed it out.
constexpr const char* kViewPrefix = "/JobViewServer/JobView";
constexpr const char* kViewInterface = "org.kde.JobViewV2";
constexpr std::uint64_t kPassUsec = 20'000;

// describe writes the arguments of `m` out, separated by spaces.
int describe(sd_bus_message* m, std::string& into) {
  char type = 0;
  const char* contents = nullptr;
  int r = 0;
  while ((r = sd_bus_message_peek_type(m, &type, &contents)) > 0) {
    if (!into.empty()) into += ' ';
    if (type == SD_BUS_TYPE_VARIANT) {
      if ((r = sd_bus_message_enter_container(m, type, contents)) < 0) return r;
      std::string inner;
      if ((r = describe(m, inner)) < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
      into += inner;
      continue;
    }
    // The union is zeroed and large enough for any basic type. 'b' is read into an int, and basic
    // types not listed below are read but written as '?'.
    union {
      std::uint64_t t;
      std::uint32_t u;
      std::int32_t i;
      int b;
      const char* s;
    } value{};
    if ((r = sd_bus_message_read_basic(m, type, &value)) < 0) return r;
    switch (type) {
      case 't':
        into += std::to_string(value.t);
        break;
      case 'u':
        into += std::to_string(value.u);
        break;
      case 'i':
        into += std::to_string(value.i);
        break;
      case 'b':
        into += value.b != 0 ? "true" : "false";
        break;
      case 's':
      case 'o':
        into += value.s;
        break;
      default:
        into += '?';
    }
  }
  return r;
}

}  // namespace

class JobViewServerStandIn::Server {
 public:
  // Connecting happens on the serving thread itself, and the promise carries connect's exception
  // back: the constructor joins the thread and rethrows. On success it returns only once the name
  // is owned.
  explicit Server(const std::string& address) {
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    thread_ = std::thread([this, address, ready = std::move(ready)]() mutable {
      try {
        connect(address);
      } catch (...) {
        ready.set_exception(std::current_exception());
        return;
      }
      ready.set_value();
      serve();
    });
    try {
      started.get();
    } catch (...) {
      thread_.join();
      throw;
    }
  }
  ~Server() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::vector<JobViewCall> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  // Matches on the method alone, on any path, and counts calls recorded before the wait began.
  bool waitFor(const std::string& method, Seconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return std::any_of(calls_.begin(), calls_.end(),
                         [&](const JobViewCall& call) { return call.method == method; });
    });
  }
  // The emission runs on the bus thread as a queued task, and the caller blocks until the signal
  // has been flushed. The path is not checked, and a call from a handler on the bus thread would
  // wait on itself.
  void cancel(const std::string& path) {
    std::packaged_task<void()> task([this, path] {
      sd_bus_emit_signal(bus_, path.c_str(), kViewInterface, "cancelRequested", "");
      sd_bus_flush(bus_);
    });
    std::future<void> done = task.get_future();
    {
      const std::lock_guard lock(mutex_);
      pending_.push_back(std::move(task));
    }
    done.get();
  }

 private:
  void connect(const std::string& address) {
    int r = sd_bus_new(&bus_);
    if (r >= 0 && (r = sd_bus_set_address(bus_, address.c_str())) >= 0 &&
        (r = sd_bus_set_bus_client(bus_, 1)) >= 0) {
      r = sd_bus_start(bus_);
    }
    if (r < 0) throw errnoError(-r, address);
    // Both tables are static and get this Server as userdata; with a null find callback, the
    // fallback answers for every path under kViewPrefix.
    static const sd_bus_vtable kServer[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("requestView", "ssi", "o", onRequestView, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    static const sd_bus_vtable kView[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("terminate", "s", "", onViewCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("setSuspended", "b", "", onViewCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("setTotalAmount", "ts", "", onViewCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("setProcessedAmount", "ts", "", onViewCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("setPercent", "u", "", onViewCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("setSpeed", "t", "", onViewCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("setInfoMessage", "s", "", onViewCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("setDescriptionField", "uss", "b", onViewCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("clearDescriptionField", "u", "", onViewCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("setDestUrl", "v", "", onViewCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("setError", "u", "", onViewCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("suspendRequested", "", 0),
        SD_BUS_SIGNAL("resumeRequested", "", 0),
        SD_BUS_SIGNAL("cancelRequested", "", 0),
        SD_BUS_VTABLE_END};
    if ((r = sd_bus_add_object_vtable(bus_, nullptr, kServerPath, kName, kServer, this)) < 0 ||
        (r = sd_bus_add_fallback_vtable(bus_, nullptr, kViewPrefix, kViewInterface, kView, nullptr,
                                        this)) < 0 ||
        (r = sd_bus_request_name(bus_, kName, 0)) < 0) {
      throw errnoError(-r, kName);
    }
  }

  // The final runPending runs tasks queued just before stop_ was seen, so their callers in
  // cancel() are released.
  void serve() {
    while (!stop_) {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      runPending();
      sd_bus_wait(bus_, kPassUsec);
    }
    runPending();
  }

  // Tasks are taken under the lock but run outside it, so cancel() and the readers never wait on a
  // bus flush.
  void runPending() {
    std::deque<std::packaged_task<void()>> tasks;
    {
      const std::lock_guard lock(mutex_);
      tasks.swap(pending_);
    }
    for (auto& task : tasks) task();
  }

  void record(sd_bus_message* m, std::string arguments) {
    {
      const std::lock_guard lock(mutex_);
      calls_.push_back(
          {sd_bus_message_get_path(m), sd_bus_message_get_member(m), std::move(arguments)});
    }
    changed_.notify_all();
  }

  // views_ is raised before use, so the first view is 1 and the third request gets
  // "/JobViewServer/JobView/3". It is touched only on the bus thread and so is not locked.
  static int onRequestView(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<Server*>(userdata);
    std::string arguments;
    int r = describe(m, arguments);
    if (r < 0) return r;
    const std::string path = std::string(kViewPrefix) + "/" + std::to_string(++self.views_);
    self.record(m, std::move(arguments));
    return sd_bus_reply_method_return(m, "o", path.c_str());
  }

  // Every view method comes here. Only setDescriptionField declares a "b" reply and is answered
  // true; the others get an empty reply, and each call is recorded before it is answered.
  static int onViewCall(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<Server*>(userdata);
    std::string arguments;
    const int r = describe(m, arguments);
    if (r < 0) return r;
    self.record(m, std::move(arguments));
    if (std::string_view(sd_bus_message_get_member(m)) == "setDescriptionField") {
      return sd_bus_reply_method_return(m, "b", 1);
    }
    return sd_bus_reply_method_return(m, "");
  }

  sd_bus* bus_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<JobViewCall> calls_;
  unsigned views_ = 0;
  // Guarded by mutex_ and emptied only by runPending on the bus thread.
  std::deque<std::packaged_task<void()>> pending_;
};

JobViewServerStandIn::JobViewServerStandIn(const std::string& address)
    : server_(std::make_unique<Server>(address)) {}

JobViewServerStandIn::~JobViewServerStandIn() = default;

std::vector<JobViewCall> JobViewServerStandIn::calls() const {
  return server_->calls();
}

bool JobViewServerStandIn::waitForCall(const std::string& method, Seconds timeout) const {
  return server_->waitFor(method, timeout);
}

void JobViewServerStandIn::requestCancel(const std::string& path) {
  server_->cancel(path);
}

}  // namespace platform::testing
