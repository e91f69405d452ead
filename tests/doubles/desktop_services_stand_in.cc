// The desktop's notification server and file manager, as a test sees them: a few sd-bus
// methods that record what they are asked.
#include "tests/doubles/desktop_services_stand_in.h"

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/core/error.h"
#include "platform/core/services_names.h"

namespace platform::testing {
namespace {

// Reason code sent in NotificationClosed by both invokeAction and dismiss.
constexpr std::uint32_t kDismissedByUser = 2;
// Longest sd_bus_wait in serve, in microseconds (20 ms), so stop_ and queued onBusThread work are
// noticed within about that long even when the bus is silent.
constexpr std::uint64_t kPassUsec = 20'000;

// sd-bus reports failure as a negative errno; it is negated here, so -ECONNREFUSED becomes an
// Error for ECONNREFUSED.
Error busError(int result, const std::string& what) {
  return errnoError(-result, what);
}

// readStrings reads an `as` into a vector.
int readStrings(sd_bus_message* m, std::vector<std::string>& into) {
  char** list = nullptr;
  // sd_bus_message_read_strv allocates the array and each string; every string is copied into
  // `into` and then freed along with the array, and the read's own result is passed on.
  const int r = sd_bus_message_read_strv(m, &list);
  if (r < 0) return r;
  for (char** text = list; text != nullptr && *text != nullptr; ++text) {
    into.emplace_back(*text);
    std::free(*text);
  }
  std::free(list);
  return r;
}

// readHints reads the a{sv} hints, keeping those a test looks at.
int readHints(sd_bus_message* m, ReceivedNotification& into) {
  // Each dict entry is entered, read and exited in turn; entering returns 0 at the end of the
  // array, which ends the loop with r == 0. The variant's type is peeked first, so a known key
  // sent with another type (say "urgency" as "u") is skipped and its field stays nullopt.
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    const char* contents = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) return r;
    const std::string name = key;
    const std::string type = contents != nullptr ? contents : "";
    if (name == "urgency" && type == "y") {
      std::uint8_t urgency = 0;
      r = sd_bus_message_read(m, "v", "y", &urgency);
      into.urgency = urgency;
    } else if (name == "desktop-entry" && type == "s") {
      const char* entry = nullptr;
      r = sd_bus_message_read(m, "v", "s", &entry);
      into.desktopEntry = entry;
    } else if (name == "value" && type == "i") {
      std::int32_t value = 0;
      r = sd_bus_message_read(m, "v", "i", &value);
      into.value = value;
    } else {
      r = sd_bus_message_skip(m, "v");
    }
    // The entry must be exited before the next one can be entered.
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  // Negative only when entering the array or an entry failed.
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

}  // namespace

// Server owns the connection and the thread that serves it; everything the bus thread touches
// that tests also read is behind `mutex_`.
class DesktopServicesStandIn::Server {
 public:
  // The connection is made on the bus thread; the promise carries either success or the thrown
  // Error back. The constructor blocks on it, so a failed connect throws from here and no
  // half-built Server exists.
  Server(const std::string& address, std::vector<std::string> capabilities, FileManager files,
         std::string serverName)
      : capabilities_(std::move(capabilities)), files_(files), serverName_(std::move(serverName)) {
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
      // The thread is joined before rethrowing, since destroying a joinable std::thread calls
      // std::terminate.
      thread_.join();
      throw;
    }
  }

  // Setting stop_ ends serve within one kPassUsec wait. The join comes before the bus is closed
  // because bus_ is used only by that thread; closing also gives up the names it owned.
  ~Server() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Copies are returned under the lock, so a test can read while the bus thread appends.
  std::vector<ReceivedNotification> notifications() const {
    const std::lock_guard lock(mutex_);
    return notifications_;
  }
  std::vector<ShowItemsCall> shownItems() const {
    const std::lock_guard lock(mutex_);
    return shownItems_;
  }
  std::vector<std::uint32_t> closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
  }
  // The condition is checked with mutex_ held, and it is checked again whenever a handler calls
  // notify_all. The result is the condition's last value, so it is false only on timeout.
  bool waitFor(const std::function<bool()>& condition, Seconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, condition);
  }
  // Reads without locking; used only as waitFor conditions, which run with mutex_ held.
  std::size_t notificationCount() const { return notifications_.size(); }
  std::size_t shownItemsCount() const { return shownItems_.size(); }

  // onBusThread runs `work` on the bus thread and returns once it has run.
  void onBusThread(std::function<void(sd_bus*)> work) {
    // The task is queued under mutex_ and run by runPending on the bus thread. done.get blocks
    // until then and rethrows anything `work` threw. Calling this from the bus thread itself would
    // wait forever.
    std::packaged_task<void(sd_bus*)> task(std::move(work));
    std::future<void> done = task.get_future();
    {
      const std::lock_guard lock(mutex_);
      pending_.push_back(std::move(task));
    }
    done.get();
  }

 private:
  // sd_bus_set_bus_client makes sd_bus_start say Hello to the bus. The chain stops at the first
  // failure, and r keeps that errno.
  void connect(const std::string& address) {
    int r = sd_bus_new(&bus_);
    if (r >= 0 && (r = sd_bus_set_address(bus_, address.c_str())) >= 0 &&
        (r = sd_bus_set_bus_client(bus_, 1)) >= 0) {
      r = sd_bus_start(bus_);
    }
    if (r < 0) throw busError(r, address);
    // The vtables are static because they must outlive their registration. The declared signals
    // are the ones invokeAction and dismiss emit.
    static const sd_bus_vtable kNotifications[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetCapabilities", "", "as", onCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetServerInformation", "", "ssss", onServerInformation,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("CloseNotification", "u", "", onClose, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
        SD_BUS_SIGNAL("ActionInvoked", "us", 0),
        SD_BUS_SIGNAL("ActivationToken", "us", 0),
        SD_BUS_VTABLE_END};
    static const sd_bus_vtable kFileManager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ShowItems", "ass", "", onShowItems, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    // The FileManager object is added only for FileManager::standIn; with FileManager::real its
    // name is also not requested below, leaving both to the real file manager.
    if ((r = sd_bus_add_object_vtable(bus_, nullptr, kNotificationsPath, kNotificationsName,
                                      kNotifications, this)) < 0 ||
        (files_ == FileManager::standIn &&
         (r = sd_bus_add_object_vtable(bus_, nullptr, kFileManagerPath, kFileManagerName,
                                       kFileManager, this)) < 0)) {
      throw busError(r, "vtable");
    }
    for (const char* name : {kNotificationsName, kFileManagerName}) {
      if (std::string_view(name) == kFileManagerName && files_ == FileManager::real) continue;
      if ((r = sd_bus_request_name(bus_, name, 0)) < 0) throw busError(r, name);
    }
  }

  // Each pass handles incoming messages until sd_bus_process reports nothing more done, then runs
  // queued work, then waits at most kPassUsec. The last runPending serves work queued before stop_
  // was seen, so its caller's done.get returns.
  void serve() {
    while (!stop_) {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      runPending();
      sd_bus_wait(bus_, kPassUsec);
    }
    runPending();
  }

  // The queue is swapped out under the lock and run outside it, so tasks can take mutex_ and new
  // work can be queued meanwhile. The flush writes out whatever the tasks sent.
  void runPending() {
    std::deque<std::packaged_task<void(sd_bus*)>> tasks;
    {
      const std::lock_guard lock(mutex_);
      tasks.swap(pending_);
    }
    for (auto& task : tasks) task(bus_);
    if (!tasks.empty()) sd_bus_flush(bus_);
  }

  static int onNotify(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<Server*>(userdata);
    ReceivedNotification received;
    const char* app = nullptr;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    // Arguments are read in signature order: "susss", then as via readStrings, a{sv} via
    // readHints, then i. A negative result is returned so that sd-bus answers with an error, and
    // nothing is recorded.
    int r = sd_bus_message_read(m, "susss", &app, &received.replacesId, &icon, &summary, &body);
    if (r < 0 || (r = readStrings(m, received.actions)) < 0 || (r = readHints(m, received)) < 0 ||
        (r = sd_bus_message_read(m, "i", &received.expireTimeout)) < 0) {
      return r;
    }
    received.appName = app;
    received.icon = icon;
    received.summary = summary;
    received.body = body;
    // Without the sender's pid from bus credentials, senderPid stays -1.
    sd_bus_creds* creds = nullptr;
    pid_t pid = -1;
    if (sd_bus_query_sender_creds(m, SD_BUS_CREDS_PID, &creds) >= 0 &&
        sd_bus_creds_get_pid(creds, &pid) >= 0) {
      received.senderPid = pid;
    }
    sd_bus_creds_unref(creds);
    {
      // Recorded and answered under the lock: a test sees the notification only once its
      // sender has the answer (a test that then takes the bus away acts, as a user would, on a
      // notification shown), and a sender that has the answer always finds it recorded.
      const std::lock_guard lock(self.mutex_);
      // As a server does: an update keeps the id of the notification it replaces.
      received.id = received.replacesId != 0 ? received.replacesId : ++self.lastId_;
      self.notifications_.push_back(received);
      r = sd_bus_reply_method_return(m, "u", received.id);
      if (r >= 0) r = sd_bus_flush(sd_bus_message_get_bus(m));
    }
    // Waiters are woken after the lock is released, so they can take it at once.
    self.changed_.notify_all();
    return r;
  }

  // The reply is built by hand because the length of the as is known only at run time; no
  // capabilities gives an empty array. A null bus in sd_bus_send uses the message's own bus, and
  // the reply is released on every path.
  static int onCapabilities(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<Server*>(userdata);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0 && (r = sd_bus_message_open_container(reply, 'a', "s")) >= 0) {
      for (const std::string& capability : self.capabilities_) {
        if ((r = sd_bus_message_append(reply, "s", capability.c_str())) < 0) break;
      }
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int onServerInformation(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    const auto& self = *static_cast<Server*>(userdata);
    // The four answers are name, vendor, version and specification version; "1.2" is the version
    // whose servers send ActivationToken.
    return sd_bus_reply_method_return(m, "ssss", self.serverName_.c_str(), "tonebrook tests", "1",
                                      "1.2");
  }

  // Any id is accepted and recorded, known or not; no notification is removed and no
  // NotificationClosed is emitted.
  static int onClose(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<Server*>(userdata);
    std::uint32_t id = 0;
    if (const int r = sd_bus_message_read(m, "u", &id); r < 0) return r;
    {
      const std::lock_guard lock(self.mutex_);
      self.closed_.push_back(id);
    }
    self.changed_.notify_all();
    return sd_bus_reply_method_return(m, "");
  }

  static int onShowItems(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<Server*>(userdata);
    ShowItemsCall call;
    const char* startupId = nullptr;
    // Reads "ass" in order: the URIs, then the startup id.
    int r = readStrings(m, call.uris);
    if (r < 0 || (r = sd_bus_message_read(m, "s", &startupId)) < 0) return r;
    call.startupId = startupId;
    {
      const std::lock_guard lock(self.mutex_);
      self.shownItems_.push_back(std::move(call));
    }
    self.changed_.notify_all();
    return sd_bus_reply_method_return(m, "");
  }

  // Used only on the bus thread after connect, and in the destructor after the join.
  sd_bus* bus_ = nullptr;
  std::vector<std::string> capabilities_;
  FileManager files_;
  std::string serverName_;
  std::thread thread_;
  // Atomic because the destructor writes it on the test's thread while serve reads it.
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ReceivedNotification> notifications_;
  // Guarded by mutex_, like everything below it; it counts ids handed out, and replacements do not
  // advance it.
  std::uint32_t lastId_ = 0;
  std::vector<ShowItemsCall> shownItems_;
  std::vector<std::uint32_t> closed_;
  std::deque<std::packaged_task<void(sd_bus*)>> pending_;
};

DesktopServicesStandIn::DesktopServicesStandIn(const std::string& address,
                                               std::vector<std::string> capabilities,
                                               FileManager files, std::string serverName)
    : server_(std::make_unique<Server>(address, std::move(capabilities), files,
                                       std::move(serverName))) {}

DesktopServicesStandIn::~DesktopServicesStandIn() = default;

std::vector<ReceivedNotification> DesktopServicesStandIn::notifications() const {
  return server_->notifications();
}

std::vector<ShowItemsCall> DesktopServicesStandIn::shownItems() const {
  return server_->shownItems();
}

std::vector<std::uint32_t> DesktopServicesStandIn::closed() const {
  return server_->closed();
}

bool DesktopServicesStandIn::waitForNotifications(std::size_t count, Seconds timeout) const {
  // The lambda runs inside waitFor with mutex_ held, which is what lets notificationCount read
  // without its own lock; a count of 0 is true at once.
  return server_->waitFor([&] { return server_->notificationCount() >= count; }, timeout);
}

bool DesktopServicesStandIn::waitForShownItems(std::size_t count, Seconds timeout) const {
  return server_->waitFor([&] { return server_->shownItemsCount() >= count; }, timeout);
}

void DesktopServicesStandIn::invokeAction(std::uint32_t id, const std::string& key) {
  // Emitted on the bus thread in the order a server uses: token, action, then close. Results of
  // the emits are ignored, and the id is not checked against those recorded.
  server_->onBusThread([id, key](sd_bus* bus) {
    sd_bus_emit_signal(bus, kNotificationsPath, kNotificationsName, "ActivationToken", "us", id,
                       kActivationToken);
    sd_bus_emit_signal(bus, kNotificationsPath, kNotificationsName, "ActionInvoked", "us", id,
                       key.c_str());
    sd_bus_emit_signal(bus, kNotificationsPath, kNotificationsName, "NotificationClosed", "uu", id,
                       kDismissedByUser);
  });
}

void DesktopServicesStandIn::dismiss(std::uint32_t id) {
  server_->onBusThread([id](sd_bus* bus) {
    sd_bus_emit_signal(bus, kNotificationsPath, kNotificationsName, "NotificationClosed", "uu", id,
                       kDismissedByUser);
  });
}

}  // namespace platform::testing
