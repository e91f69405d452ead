// GNOME Shell's org.gtk.Notifications, as a test sees it: AddNotification recorded field by
// field, as the shell reads a GNotification.
#include "tests/doubles/gtk_notifications_stand_in.h"

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/core/error.h"
#include "platform/core/services_names.h"

namespace platform::testing {
namespace {

// Longest wait of one pass of the serving loop, 20,000 µs (20 ms), so the thread sees stop_ within
// about that long and the destructor's join waits no longer than one pass.
constexpr std::uint64_t kPassUsec = 20'000;

// Reads an "as" at the current position and appends each string to `into`; sd-bus hands over an
// allocated list, so each string and then the list are freed after copying. A null list appends
// nothing, and a negative result leaves `into` as it was.
int readStrings(sd_bus_message* m, std::vector<std::string>& into) {
  char** list = nullptr;
  const int r = sd_bus_message_read_strv(m, &list);
  if (r < 0) return r;
  for (char** text = list; text != nullptr && *text != nullptr; ++text) {
    into.emplace_back(*text);
    std::free(*text);
  }
  std::free(list);
  return r;
}

// readText reads a variant holding a string; another kind is skipped.
int readText(sd_bus_message* m, std::string& into) {
  const char* contents = nullptr;
  // Only a variant holding a plain string is read; any other variant is skipped whole, so the
  // caller's dictionary entry can still be closed and `into` keeps its value.
  int r = sd_bus_message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  if (contents == nullptr || std::string_view(contents) != "s") return sd_bus_message_skip(m, "v");
  const char* text = nullptr;
  r = sd_bus_message_read(m, "v", "s", &text);
  if (r >= 0 && text != nullptr) into = text;
  return r;
}

// readIcon reads ("themed", [names]); another kind of icon is skipped.
int readIcon(sd_bus_message* m, std::vector<std::string>& into) {
  const char* contents = nullptr;
  // Only a variant holding an (sv) struct is read. Its kind string is read but not checked, so any
  // (sv) whose inner variant holds "as" appends its names; an inner variant of another type makes
  // the enter fail, and that error goes back to onAdd.
  int r = sd_bus_message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  if (contents == nullptr || std::string_view(contents) != "(sv)") {
    return sd_bus_message_skip(m, "v");
  }
  const char* kind = nullptr;
  if ((r = sd_bus_message_enter_container(m, 'v', "(sv)")) < 0 ||
      (r = sd_bus_message_enter_container(m, 'r', "sv")) < 0 ||
      (r = sd_bus_message_read(m, "s", &kind)) < 0 ||
      (r = sd_bus_message_enter_container(m, 'v', "as")) < 0 || (r = readStrings(m, into)) < 0) {
    return r;
  }
  // The three exits close the inner variant, the struct and the outer variant, in the reverse of
  // the order they were entered.
  for (int level = 0; level < 3; ++level) {
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  return r;
}

// Reads one button dictionary: label, action and target are kept, and other keys are skipped.
// Entering an entry returns 0 at the end of the array, which ends the loop.
int readButton(sd_bus_message* m, KeptButton& into) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    const std::string name = key;
    const char* contents = nullptr;
    if (name == "label") {
      r = readText(m, into.label);
    } else if (name == "action") {
      r = readText(m, into.action);
    } else if (name == "target" && (r = sd_bus_message_peek_type(m, nullptr, &contents)) >= 0 &&
               contents != nullptr && std::string_view(contents) == "as") {
      if ((r = sd_bus_message_enter_container(m, 'v', "as")) >= 0 &&
          (r = readStrings(m, into.target)) >= 0) {
        r = sd_bus_message_exit_container(m);
      }
    } else if (r >= 0) {
      r = sd_bus_message_skip(m, "v");
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int readButtons(sd_bus_message* m, std::vector<KeptButton>& into) {
  // The value is a variant of aa{sv}. sd_bus_message_at_end returns 0 while elements remain, so
  // each pass reads one button dictionary; a positive result ends the loop and a negative one is
  // returned.
  int r = sd_bus_message_enter_container(m, 'v', "aa{sv}");
  if (r < 0 || (r = sd_bus_message_enter_container(m, 'a', "a{sv}")) < 0) return r;
  while ((r = sd_bus_message_at_end(m, false)) == 0) {
    KeptButton button;
    if ((r = readButton(m, button)) < 0) return r;
    into.push_back(std::move(button));
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Walks the hints dictionary key by key and skips unknown keys. For a repeated key, the text
// fields keep the last value, while icon names and buttons are appended again.
int readNotification(sd_bus_message* m, AddedNotification& into) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    const std::string name = key;
    if (name == "title") {
      r = readText(m, into.title);
    } else if (name == "body") {
      r = readText(m, into.body);
    } else if (name == "priority") {
      r = readText(m, into.priority);
    } else if (name == "icon") {
      r = readIcon(m, into.icon);
    } else if (name == "buttons") {
      r = readButtons(m, into.buttons);
    } else {
      r = sd_bus_message_skip(m, "v");
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

}  // namespace

class GtkNotificationsStandIn::Server {
 public:
  // Connects as a bus client to `address`, registers the object, and then requests the name; any
  // failure closes the connection and throws with the errno taken from sd-bus's negative result.
  Server(const std::string& address, std::filesystem::path applications)
      : applications_(std::move(applications)) {
    int r = sd_bus_new(&bus_);
    if (r >= 0 && (r = sd_bus_set_address(bus_, address.c_str())) >= 0 &&
        (r = sd_bus_set_bus_client(bus_, 1)) >= 0) {
      r = sd_bus_start(bus_);
    }
    // The static table is shared by every Server; the `this` passed as userdata tells the handlers
    // which one to use.
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("AddNotification", "ssa{sv}", "", onAdd, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("RemoveNotification", "ss", "", onRemove, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    if (r >= 0) {
      r = sd_bus_add_object_vtable(bus_, nullptr, kGtkNotificationsPath, kGtkNotificationsName,
                                   kVtable, this);
    }
    // With flags 0 the request is neither queued nor allowed to replace an owner, so a name
    // already held elsewhere makes it fail, and the constructor throws.
    if (r >= 0) r = sd_bus_request_name(bus_, kGtkNotificationsName, 0);
    if (r < 0) {
      sd_bus_flush_close_unref(bus_);
      throw errnoError(-r, address);
    }
    // The thread starts only after every step has succeeded, so a throw never leaves a running
    // thread behind. Each pass first drains every message that sd_bus_process can handle and only
    // then waits.
    thread_ = std::thread([this] {
      while (!stop_) {
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        sd_bus_wait(bus_, kPassUsec);
      }
    });
  }
  // stop_ is set before the join and the bus is closed after it, because the serving thread uses
  // bus_ until its loop ends.
  ~Server() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Returns a copy made under the lock, since the bus thread may append at the same time.
  std::vector<AddedNotification> added() const {
    const std::lock_guard lock(mutex_);
    return added_;
  }
  // The predicate is checked under the lock before any wait, so calls that arrived earlier count;
  // a count of 0 returns true at once.
  bool waitForAdded(std::size_t count, Seconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return added_.size() >= count; });
  }

 private:
  // A body that cannot be read returns the negative error to sd-bus, and nothing is recorded. The
  // error_code overload makes a failed existence check count as a missing entry instead of
  // throwing on the bus thread.
  static int onAdd(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto& self = *static_cast<Server*>(userdata);
    AddedNotification received;
    const char* application = nullptr;
    const char* id = nullptr;
    int r = sd_bus_message_read(m, "ss", &application, &id);
    if (r < 0 || (r = readNotification(m, received)) < 0) return r;
    std::error_code missing;
    if (!std::filesystem::exists(self.applications_ / (std::string(application) + ".desktop"),
                                 missing)) {
      return sd_bus_error_setf(error, "org.gtk.Notifications.InvalidApp",
                               "The app by ID \"%s\" could not be found", application);
    }
    received.applicationId = application;
    received.id = id;
    // If the sender's credentials or pid cannot be had, senderPid stays -1.
    sd_bus_creds* creds = nullptr;
    pid_t pid = -1;
    if (sd_bus_query_sender_creds(m, SD_BUS_CREDS_PID, &creds) >= 0 &&
        sd_bus_creds_get_pid(creds, &pid) >= 0) {
      received.senderPid = pid;
    }
    sd_bus_creds_unref(creds);
    {
      const std::lock_guard lock(self.mutex_);
      self.added_.push_back(std::move(received));
    }
    // Notified after the lock is released, so woken waiters can take it at once.
    self.changed_.notify_all();
    return sd_bus_reply_method_return(m, "");
  }
  // Answers success without touching added_, so a removed notification stays recorded.
  static int onRemove(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    return sd_bus_reply_method_return(m, "");
  }

  std::filesystem::path applications_;
  sd_bus* bus_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<AddedNotification> added_;
};

// Holding Server behind a pointer keeps sd-bus types out of the header.
GtkNotificationsStandIn::GtkNotificationsStandIn(const std::string& address,
                                                 std::filesystem::path applications)
    : server_(std::make_unique<Server>(address, std::move(applications))) {}

GtkNotificationsStandIn::~GtkNotificationsStandIn() = default;

std::vector<AddedNotification> GtkNotificationsStandIn::added() const {
  return server_->added();
}

bool GtkNotificationsStandIn::waitForAdded(std::size_t count, Seconds timeout) const {
  return server_->waitForAdded(count, timeout);
}

std::string activateAction(const std::string& address, const std::string& applicationId,
                           const std::string& action, const std::vector<std::string>& target) {
  // The object path comes from the id: for example, "org.example.App" becomes "/org/example/App".
  std::string path = "/" + applicationId;
  std::replace(path.begin(), path.end(), '.', '/');
  sd_bus* bus = nullptr;
  sd_bus_message* call = nullptr;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL without its C99 compound literal
  int r = sd_bus_new(&bus);
  // The call goes out on a fresh connection with the body (s, av, a{sv}): the action, a parameter
  // array holding one variant of "as" with the target, and an empty dictionary.
  if (r >= 0 && (r = sd_bus_set_address(bus, address.c_str())) >= 0 &&
      (r = sd_bus_set_bus_client(bus, 1)) >= 0 && (r = sd_bus_start(bus)) >= 0 &&
      (r = sd_bus_message_new_method_call(bus, &call, applicationId.c_str(), path.c_str(),
                                          "org.freedesktop.Application", "ActivateAction")) >= 0 &&
      (r = sd_bus_message_append(call, "s", action.c_str())) >= 0 &&
      (r = sd_bus_message_open_container(call, 'a', "v")) >= 0 &&
      (r = sd_bus_message_open_container(call, 'v', "as")) >= 0 &&
      (r = sd_bus_message_open_container(call, 'a', "s")) >= 0) {
    for (const std::string& text : target) {
      if ((r = sd_bus_message_append(call, "s", text.c_str())) < 0) break;
    }
    // Closes the "as" array, its variant and the "av" array in turn, stopping at the first
    // failure.
    for (int level = 0; r >= 0 && level < 3; ++level) r = sd_bus_message_close_container(call);
    // A count of 0 appends an empty dictionary. The call that follows waits up to 30,000,000 µs
    // (30 s) for the reply.
    if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 0);
    // The bus may have to start the application first.
    if (r >= 0) r = sd_bus_call(bus, call, 30'000'000, &error, nullptr);
  }
  // Stays empty on success. On failure it holds the bus error's name, or "errno N" when there is
  // none: r = -110 gives "errno 110: " followed by the error's message, if any.
  std::string outcome;
  if (r < 0) {
    outcome = std::string(error.name != nullptr ? error.name : "errno " + std::to_string(-r)) +
              ": " + (error.message != nullptr ? error.message : "");
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return outcome;
}

}  // namespace platform::testing
