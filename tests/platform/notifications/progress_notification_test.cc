// The converter's progress on the desktop, against a private dbus-daemon: the stand-in
// notification server answering as a given server, and the stand-in of Plasma's job tracker.
#include "platform/notifications/progress_notification.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tests/doubles/desktop_services_stand_in.h"
#include "tests/doubles/job_view_server_stand_in.h"
#include "tests/doubles/private_bus.h"

namespace {

using platform::ProgressNotification;
using platform::ProgressText;
using platform::RunLoop;
using platform::Seconds;
using platform::testing::DesktopServicesStandIn;
using platform::testing::JobViewCall;
using platform::testing::JobViewServerStandIn;
using platform::testing::PrivateBus;
using platform::testing::ReceivedNotification;

const ProgressText kThreeOfSixteen{"Converting to MP3", "3 of 16 files \u00b7 42 %", 42, 3, 16,
                                   "/home/ann/Music"};
const ProgressText kFourOfSixteen{"Converting to MP3", "4 of 16 files \u00b7 50 %", 50, 4, 16,
                                  "/home/ann/Music"};

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_.emplace(directory_.path());
    bus_->useAsSessionBus();
    link_ = ProgressNotification::connect(
        loop_, [this](const std::vector<std::string>& requests) { cancels_.push_back(requests); });
    ASSERT_TRUE(link_);
  }
  void TearDown() override { link_.reset(); }

  // serveUntil runs the converter's loop until `done` holds, at most ten seconds.
  bool serveUntil(const std::function<bool()>& done) {
    const platform::MonotonicTime end = RunLoop::now() + Seconds(10);
    while (!done()) {
      if (RunLoop::now() >= end) return false;
      loop_.runUntil(RunLoop::now() + Seconds(0.02));
    }
    return true;
  }
  void serveFor(double seconds) {
    const platform::MonotonicTime end = RunLoop::now() + Seconds(seconds);
    while (RunLoop::now() < end) loop_.runUntil(end);
  }

  test_support::TempDirectory directory_{"progress"};
  std::optional<PrivateBus> bus_;
  RunLoop loop_;
  std::vector<std::vector<std::string>> cancels_;
  std::unique_ptr<ProgressNotification> link_;
};

// Each batch asks again which server runs: the progress bar ("value") only where it is drawn
// under the text and the Cancel, never where it takes their place (xfce4-notifyd 0.7) or does
// nothing (GNOME Shell, servers unknown here); the text and Cancel always.
TEST_F(ProgressTest, TheBarOnlyWhereTheServerDrawsItBesideTextAndCancel) {
  const struct {
    const char* server;
    std::vector<std::string> capabilities;
    bool bar;
  } cases[] = {
      {"Xfce Notify Daemon", {"action-icons", "actions", "body", "body-markup"}, false},
      {"dunst", {"actions", "body", "body-markup"}, true},
      {"gnome-shell", {"actions", "body", "body-markup", "persistence"}, false},
      {"dunst", {"body"}, false},  // built without actions: no Cancel to draw beside the bar
      {"Plasma", {"actions", "body", "body-hyperlinks"}, true},
      {"stand-in", {"actions", "body"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + (c.bar ? ", with the bar" : ", without"));
    DesktopServicesStandIn server(bus_->address(), c.capabilities,
                                  DesktopServicesStandIn::FileManager::standIn, c.server);
    link_->show(kThreeOfSixteen);
    ASSERT_TRUE(serveUntil([&] { return !server.notifications().empty(); }));
    const ReceivedNotification shown = server.notifications().at(0);
    EXPECT_EQ(shown.summary, "Converting to MP3");
    EXPECT_EQ(shown.body, "3 of 16 files \u00b7 42 %");
    EXPECT_EQ(shown.actions, (std::vector<std::string>{"cancel", "Cancel"}));
    EXPECT_EQ(shown.replacesId, 0U);
    EXPECT_EQ(shown.expireTimeout, 0);
    EXPECT_EQ(shown.value, c.bar ? std::optional<std::int32_t>(42) : std::nullopt);
    serveFor(0.6);
    link_->show(kFourOfSixteen);
    ASSERT_TRUE(serveUntil([&] { return server.notifications().size() == 2; }));
    EXPECT_EQ(server.notifications().at(1).replacesId, shown.id) << "updated in place";
    EXPECT_EQ(link_->finish(), shown.id) << "for the outcome to replace";
  }
}

// With Plasma's job tracker on the bus a batch is one job view: its title, files and
// percentage, where the outputs go; its Cancel stops all work in flight; the end terminates it
// with what went wrong. No notification is shown beside it.
TEST_F(ProgressTest, PlasmasJobTrackerShowsTheBatchAsOneJobViewWithCancel) {
  DesktopServicesStandIn notifications(bus_->address());
  JobViewServerStandIn tracker(bus_->address());
  link_->show(kThreeOfSixteen);
  ASSERT_TRUE(serveUntil([&] { return tracker.calls().size() >= 7; }));
  serveFor(0.6);
  link_->show(kFourOfSixteen);
  ASSERT_TRUE(serveUntil([&] { return tracker.calls().size() >= 9; }));
  tracker.requestCancel("/JobViewServer/JobView/1");
  ASSERT_TRUE(serveUntil([&] { return !cancels_.empty(); }));
  EXPECT_EQ(cancels_, std::vector<std::vector<std::string>>{{}}) << "all work in flight";
  EXPECT_EQ(link_->finish("Cancelled after 4 of 16 files"), 0U) << "no notification to replace";
  ASSERT_TRUE(serveUntil([&] { return tracker.calls().size() >= 10; }));
  const std::string view = "/JobViewServer/JobView/1";
  EXPECT_EQ(tracker.calls(), (std::vector<JobViewCall>{
                                 {"/JobViewServer", "requestView", "Tonebrook audio-x-generic 1"},
                                 {view, "setInfoMessage", "Converting to MP3"},
                                 {view, "setTotalAmount", "16 files"},
                                 {view, "setProcessedAmount", "3 files"},
                                 {view, "setPercent", "42"},
                                 {view, "setDescriptionField", "0 Destination /home/ann/Music"},
                                 {view, "setDestUrl", "file:///home/ann/Music"},
                                 {view, "setProcessedAmount", "4 files"},
                                 {view, "setPercent", "50"},
                                 {view, "terminate", "Cancelled after 4 of 16 files"},
                             }));
  EXPECT_EQ(notifications.notifications().size(), 0U);

  // The next batch is a job view of its own, ended as a success.
  link_->show(kThreeOfSixteen);
  ASSERT_TRUE(serveUntil([&] { return tracker.calls().size() >= 17; }));
  EXPECT_EQ(link_->finish(), 0U);
  ASSERT_TRUE(serveUntil([&] { return tracker.calls().size() >= 18; }));
  EXPECT_EQ(tracker.calls().back(), (JobViewCall{"/JobViewServer/JobView/2", "terminate", ""}));
}

// A server that leaves mid-batch takes its notification along: the batch goes on, and the
// progress comes back on the server that takes its place, as a new notification (an id of the
// old server means nothing, or another's notification, to the new one). Where the job tracker
// leaves, a notification takes over.
TEST_F(ProgressTest, AServerThatLeavesMidBatchIsFollowedByTheNext) {
  std::optional<DesktopServicesStandIn> first(std::in_place, bus_->address());
  link_->show(kThreeOfSixteen);
  ASSERT_TRUE(serveUntil([&] { return !first->notifications().empty(); }));
  first.reset();
  serveFor(0.3);
  DesktopServicesStandIn next(bus_->address(), std::vector<std::string>{"actions", "body"},
                              DesktopServicesStandIn::FileManager::standIn, "dunst");
  ASSERT_TRUE(serveUntil([&] { return !next.notifications().empty(); }));
  EXPECT_EQ(next.notifications().at(0).replacesId, 0U);
  EXPECT_EQ(next.notifications().at(0).body, "3 of 16 files \u00b7 42 %");
  serveFor(0.6);
  link_->show(kFourOfSixteen);
  ASSERT_TRUE(serveUntil([&] { return next.notifications().size() == 2; }));
  EXPECT_EQ(next.notifications().at(1).replacesId, next.notifications().at(0).id);
  EXPECT_EQ(link_->finish(), next.notifications().at(0).id);

  std::optional<JobViewServerStandIn> tracker(std::in_place, bus_->address());
  link_->show(kThreeOfSixteen);
  ASSERT_TRUE(serveUntil([&] { return tracker->calls().size() >= 7; }));
  tracker.reset();
  ASSERT_TRUE(serveUntil([&] { return next.notifications().size() == 3; }));
  EXPECT_EQ(next.notifications().at(2).replacesId, 0U);
  EXPECT_EQ(next.notifications().at(2).summary, "Converting to MP3");
  EXPECT_NE(link_->finish(), 0U);
}

}  // namespace
