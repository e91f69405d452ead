// platform::showNotification against a real dbus-daemon of the test's own and the stand-in
// notification server and file manager on it; the dialog tools as scripts on PATH.
#include "platform/notifications/notification.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/services_names.h"
#include "platform/core/unicode.h"
#include "platform/notifications/notification_server.h"
#include "platform/notifications/show_in_files.h"
#include "support/test_support.h"
#include "tests/doubles/desktop_services_stand_in.h"
#include "tests/doubles/private_bus.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::DesktopNotification;
using platform::NotificationChannel;
using platform::Url;
using platform::testing::DesktopServicesStandIn;
using platform::testing::PrivateBus;
using test_support::readText;
using test_support::writeText;

// ScopedEnvironment sets variables (nullopt: removes them) for this single-threaded test and
// restores them when it goes.
class ScopedEnvironment {
 public:
  // Each variable's earlier value is recorded before it is overwritten, so the destructor can
  // restore variables that were set and variables that were absent alike.
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
      // getenv gives null for an unset variable; saving that as nullopt makes the restore unset it
      // rather than set it to an empty string.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  ~ScopedEnvironment() {
    // saved_ has one entry per name, so each variable is restored once, to the value it had before
    // this object set it.
    for (const auto& [name, value] : saved_) set(name, value);
  }
  // Copies are refused so that exactly one object restores the saved values.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  // A value sets the variable, with setenv's last argument 1 overwriting any existing value;
  // nullopt removes it.
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    } else {
      ::unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

class NotificationTest : public ::testing::Test {
 protected:
  // The order matters: the directories must exist before the buses are made in them, and the buses
  // before the environment can point at bus_->address().
  void SetUp() override {
    fs::create_directories(directory_ / "bus");
    fs::create_directories(directory_ / "bin");
    fs::create_directories(directory_ / "starter");
    bus_.emplace(directory_ / "bus");
    // starter_ is made here but not named in the environment; the starter variables are removed,
    // and only TheStarterSessionBusComesFirst sets them, with a ScopedEnvironment of its own.
    starter_.emplace(directory_ / "starter");
    // The user's session bus, with no starter bus in between; no dialog tools.
    environment_.emplace(std::map<std::string, std::optional<std::string>>{
        {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
        {"DBUS_STARTER_ADDRESS", std::nullopt},
        {"DBUS_STARTER_BUS_TYPE", std::nullopt},
        {"PATH", (directory_ / "bin").string()}});
  }

  // tool puts a dialog tool on PATH that records its arguments and exits with `status`.
  void tool(const std::string& name, int status) {
    // The script writes each argument followed by '|' into a file named after the tool in
    // directory_, so arguments a and b leave "a|b|"; each run rewrites that file.
    const fs::path script = directory_ / "bin" / name;
    writeText(script, "#!/bin/sh\nfor a; do printf '%s|' \"$a\"; done > '" +
                          (directory_ / name).string() + "'\nexit " + std::to_string(status) +
                          "\n");
    // owner_all gives the owner read, write and execute, which the shell needs to run the script
    // found on PATH.
    fs::permissions(script, fs::perms::owner_all);
  }

  test_support::TempDirectory directory_{"notification"};
  std::optional<PrivateBus> bus_;
  std::optional<PrivateBus> starter_;  // a second bus, the one that started the process
  // environment_ is declared after bus_ and starter_, so it is destroyed first and the process's
  // own variables come back before the buses go.
  std::optional<ScopedEnvironment> environment_;
  // Both items lie in one folder, /music; the first path holds a space and the second a byte that
  // is not valid UTF-8.
  const std::vector<Url> items_{Url::fromFilePath("/music/a b.mp3"),
                                Url::fromFilePath("/music/caf\xe9.mp3")};
};

TEST_F(NotificationTest, TheLookFollowsTheOutcomeAndEveryOneNamesTheDesktopEntry) {
  DesktopServicesStandIn server(bus_->address());
  const struct {
    const char* name;
    DesktopNotification notification;
    const char* icon;
    // The third field of the notification chooses the look: false gives icon audio-x-generic with
    // urgency 1, true gives dialog-error with urgency 2.
    std::uint8_t urgency;
  } cases[] = {
      {"success",
       {"Converted to MP3", "Tonebrook converted 1 file.", false, {}},
       "audio-x-generic",
       1},
      {"failure",
       {"Could not convert to MP3", "\u201cx.wav\u201d: not an audio file", true, {}},
       "dialog-error",
       2},
      // Not valid UTF-8: the bus would refuse the call.
      {"repaired", {"caf\xe9", "caf\xe9", false, {}}, "audio-x-generic", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::NotificationResult result = platform::showNotification(c.notification);
    EXPECT_EQ(result.channel, NotificationChannel::notificationServer);
    // An empty problem marks a delivery with nothing to report.
    EXPECT_EQ(result.problem, "");
    // One server serves every case, so its notifications accumulate and back() is the one just
    // sent.
    const platform::testing::ReceivedNotification received = server.notifications().back();
    EXPECT_EQ(received.appName, "Tonebrook");
    EXPECT_EQ(received.icon, c.icon);
    EXPECT_EQ(received.urgency, c.urgency);
    EXPECT_EQ(received.desktopEntry, platform::kDesktopEntryName);
    // The expectation passes through validUtf8 too, so the "repaired" case checks that the sent
    // text got the same repair.
    EXPECT_EQ(received.summary, platform::validUtf8(c.notification.summary));
    EXPECT_EQ(received.body, platform::validUtf8(c.notification.body));
    // No items are given, so no action is offered, and the expiry of -1 leaves the timeout to the
    // server.
    EXPECT_EQ(received.actions, std::vector<std::string>{});
    EXPECT_EQ(received.expireTimeout, -1);
  }
}

TEST_F(NotificationTest, ABodyIsEscapedOnlyForAServerThatReadsMarkup) {
  const DesktopNotification notification{
      "Could not convert to MP3", "\u201cR&B <live>.wav\u201d: not an audio file", true, {}};
  // Each pass starts its own server with its own capability list; adding "body-markup" turns &, <
  // and > into entities, while the curly quotation marks stay as they are.
  for (const bool markup : {false, true}) {
    SCOPED_TRACE(markup ? "markup" : "plain");
    std::vector<std::string> capabilities{"body"};
    if (markup) capabilities.emplace_back("body-markup");
    DesktopServicesStandIn server(bus_->address(), capabilities);
    platform::showNotification(notification);
    // The server of the previous pass is gone by now, so notifications() holds just this pass's
    // one.
    ASSERT_EQ(server.notifications().size(), 1u);
    EXPECT_EQ(
        server.notifications()[0].body,
        markup ? "\u201cR&amp;B &lt;live&gt;.wav\u201d: not an audio file" : notification.body);
  }
}

// With files to show, the notification offers "Show in Files" and waits for the user: the
// action shows the files; a dismissal, the bus going or the time running out ends the wait.
TEST_F(NotificationTest, ShowInFilesIsServedUntilTheUserAnswersOrTheWaitEnds) {
  const DesktopNotification notification{"Converted to MP3", "Tonebrook converted 2 files.", false,
                                         items_};
  enum class End { action, dismissal, busGone, timeout };
  // The bus goes last: the test's bus is gone afterwards.
  for (const End end : {End::action, End::dismissal, End::timeout, End::busGone}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto server = std::make_unique<DesktopServicesStandIn>(bus_->address());
    // The timeout case ends its own wait after one second; the other cases allow 60 seconds, far
    // beyond the 10-second checks, so only the action, dismissal or lost bus can end them in time.
    const std::chrono::seconds wait = end == End::timeout ? 1s : 60s;
    // showNotification runs on another thread because, given a wait, it blocks until the wait
    // ends; get() is called within the pass, before the captured locals go.
    auto shown = std::async(std::launch::async,
                            [&] { return platform::showNotification(notification, wait); });
    // Waiting for the notification first keeps the action, dismissal or bus reset from coming
    // before the notification exists.
    ASSERT_TRUE(server->waitForNotifications(1, 10s));
    const platform::testing::ReceivedNotification received = server->notifications()[0];
    EXPECT_EQ(received.actions, (std::vector<std::string>{"show-in-files", "Show in Files"}));
    // An expire timeout of 0 asks the server never to let the notification expire.
    EXPECT_EQ(received.expireTimeout, 0) << "an action that never expires by itself";
    if (end == End::action) server->invokeAction(received.id, "show-in-files");
    if (end == End::dismissal) server->dismiss(received.id);
    if (end == End::busGone) bus_.reset();
    ASSERT_EQ(shown.wait_for(10s), std::future_status::ready);
    // Even when the bus goes, the channel is still notificationServer, since the notification had
    // been delivered.
    EXPECT_EQ(shown.get().channel, NotificationChannel::notificationServer);
    // With the bus gone, the server's record of file-manager calls is not checked.
    if (end == End::busGone) continue;
    const std::vector<platform::testing::ShowItemsCall> calls = server->shownItems();
    if (end == End::action) {
      ASSERT_EQ(calls.size(), 1u);
      // Both in one folder: one call, the first selected (Nautilus 43 opens a window per URI).
      EXPECT_EQ(calls[0].uris, (std::vector<std::string>{items_[0].text()}));
      // The activation token that came with the action is passed on to the file manager as its
      // startup id.
      EXPECT_EQ(calls[0].startupId, DesktopServicesStandIn::kActivationToken);
    } else {
      EXPECT_EQ(calls.size(), 0u);
    }
  }
}

// Show in Files opens each folder once with one item selected, never several URIs in one call.
TEST(ShowItemsCallsTest, EachFolderOnceWithItsFirstItem) {
  // urls turns paths into file URLs, keeping their order.
  const auto urls = [](std::vector<std::string> paths) {
    std::vector<Url> list;
    for (const std::string& path : paths) list.push_back(Url::fromFilePath(path));
    return list;
  };
  const struct {
    const char* name;
    std::vector<Url> items;
    std::vector<Url> calls;
  } cases[] = {
      {"one item", urls({"/m/a.mp3"}), urls({"/m/a.mp3"})},
      {"three in one folder", urls({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}), urls({"/m/a.mp3"})},
      {"two folders, in the order they come", urls({"/m/x/a.mp3", "/m/y/b.mp3", "/m/x/c.mp3"}),
       urls({"/m/x/a.mp3", "/m/y/b.mp3"})},
      {"four folders", urls({"/m/1/a.mp3", "/m/2/a.mp3", "/m/3/a.mp3", "/m/4/a.mp3"}),
       urls({"/m/1/a.mp3", "/m/2/a.mp3", "/m/3/a.mp3", "/m/4/a.mp3"})},
      {"five folders of one album: the album, its first disc selected",
       urls({"/m/Album/CD1/a.mp3", "/m/Album/CD2/a.mp3", "/m/Album/CD3/a.mp3", "/m/Album/CD4/a.mp3",
             "/m/Album/CD5/a.mp3"}),
       urls({"/m/Album/CD1"})},
      {"five folders, one of them the common one: its first item",
       urls({"/m/a.mp3", "/m/2/a.mp3", "/m/3/a.mp3", "/m/4/a.mp3", "/m/5/a.mp3"}),
       urls({"/m/a.mp3"})},
      {"nothing local", {*Url::parse("sftp://host/a.mp3")}, {}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases show the rule: up to four folders, each gets one call with its first item, in
    // first-seen order; at five, one call for their common folder, selecting its first subfolder
    // or, if an item lies directly in it, that item; non-file URLs and an empty list give no
    // calls.
    EXPECT_EQ(platform::showItemsCalls(c.items), c.calls);
  }
}

TEST_F(NotificationTest, WithoutActionsOnTheServerNothingWaits) {
  // The server lists only "body", without "actions", so even with items and a 60-second wait no
  // action is offered and nothing is waited for.
  DesktopServicesStandIn server(bus_->address(), {"body"});
  const auto result = platform::showNotification({"Converted", "x", false, items_}, 60s);
  EXPECT_EQ(result.channel, NotificationChannel::notificationServer);
  EXPECT_EQ(server.notifications().at(0).actions, std::vector<std::string>{});
}

// The host inherits the environment the bus gave the provider: the bus that started it wins when
// it is a session bus; a starter bus of another kind, or one gone, leaves the user's session bus.
TEST_F(NotificationTest, TheStarterSessionBusComesFirst) {
  const PrivateBus& starter = *starter_;
  // The gone address names a socket path in directory_ that was never created, so connecting to it
  // fails.
  const std::string gone = "unix:path=" + (directory_ / "no-bus").string();
  const struct {
    const char* name;
    std::string starterAddress;
    const char* starterType;
    bool reachesStarter;
  } cases[] = {
      {"starter session bus", starter.address(), "session", true},
      {"starter of another kind", starter.address(), "system", false},
      {"starter bus gone", gone, "session", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both buses get a server in each pass, so the counts show which bus the call chose: exactly
    // one of them receives the notification.
    DesktopServicesStandIn onStarter(starter.address());
    DesktopServicesStandIn onSession(bus_->address());
    // This nests inside the fixture's ScopedEnvironment: it sets the starter variables for one
    // pass and removes them again when the pass ends, since the fixture had removed them.
    const ScopedEnvironment variables(
        {{"DBUS_STARTER_ADDRESS", c.starterAddress}, {"DBUS_STARTER_BUS_TYPE", c.starterType}});
    platform::showNotification({"Converted to MP3", "Tonebrook converted 1 file.", false, {}});
    EXPECT_EQ(onStarter.notifications().size(), c.reachesStarter ? 1u : 0u);
    EXPECT_EQ(onSession.notifications().size(), c.reachesStarter ? 0u : 1u);
  }
}

TEST_F(NotificationTest, WithoutAServerTheDialogToolsInTurnThenNothing) {
  const DesktopNotification notification{"Could not convert to MP3", "\u201cx.wav\u201d: gone",
                                         true, items_};
  const struct {
    const char* name;
    std::optional<int> zenity;  // its exit status, when it is installed
    std::optional<int> kdialog;
    NotificationChannel channel;
  } cases[] = {
      {"zenity", 0, 0, NotificationChannel::zenity},
      {"zenity's own timeout", 5, 0, NotificationChannel::zenity},
      {"zenity fails, kdialog", 1, 0, NotificationChannel::kdialog},
      {"kdialog only", std::nullopt, 0, NotificationChannel::kdialog},
      {"nothing", std::nullopt, std::nullopt, NotificationChannel::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"zenity", "kdialog"}) {
      // Each case first removes both tools and their records, so an earlier case's script or
      // output cannot decide the next one.
      fs::remove(directory_ / "bin" / name);
      fs::remove(directory_ / name);
    }
    if (c.zenity) tool("zenity", *c.zenity);
    if (c.kdialog) tool("kdialog", *c.kdialog);
    // No server runs on the bus in this test, so the dialog tools are the only way to show
    // anything; an exit status of 5 still counts as shown by zenity, while 1 moves on to kdialog.
    EXPECT_EQ(platform::showNotification(notification, 60s).channel, c.channel);
  }
  // The last case removed both tools, so kdialog alone is installed and its record shows the
  // title, a passive popup with the body, and 10 seconds.
  tool("kdialog", 0);
  platform::showNotification(notification);
  // The items given with the notification do not appear: the dialog tools get the title and body
  // only.
  EXPECT_EQ(readText(directory_ / "kdialog"),
            "--title|Could not convert to MP3|--passivepopup|\u201cx.wav\u201d: gone|10|");
  // Once zenity is installed as well it is tried first, so its record shows an error dialog with
  // markup off and a 10-second timeout.
  tool("zenity", 0);
  platform::showNotification(notification);
  EXPECT_EQ(readText(directory_ / "zenity"),
            "--error|--no-markup|--title|Could not convert to MP3|--text|\u201cx.wav\u201d: "
            "gone|--timeout=10|");
}

}  // namespace
