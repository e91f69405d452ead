// GNOME Shell's way: the outcome goes to org.gtk.Notifications, which keeps its buttons after
// the notifier has left, and a button is the action of Tonebrook's D-Bus activatable
// application, which the bus starts from the package's service file. The real host, notifier
// and ffmpeg on a private dbus-daemon, with a stand-in notification server answering as
// "gnome-shell" and a stand-in org.gtk.Notifications that records what it is sent.
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "exchange/record_files.h"
#include "exchange/records.h"
#include "support/test_support.h"
#include "tests/doubles/desktop_services_stand_in.h"
#include "tests/doubles/gtk_notifications_stand_in.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/host/wav.h"

namespace e2e {
namespace {

using platform::Url;
using platform::testing::AddedNotification;
using platform::testing::DesktopServicesStandIn;
using platform::testing::GtkNotificationsStandIn;
using platform::testing::KeptButton;

constexpr platform::Seconds kWait{20};
constexpr const char* kPackagedBundle = "/usr/lib/tonebrook/Tonebrook.app";

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class KeptNotifications : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    install(builtPackage());
    // The package's bus service, running this test's copy of the notifier.
    std::ifstream packaged(fs::path(TONEBROOK_SOURCE_DIR) /
                           "package/app.tonebrook.Tonebrook.service");
    std::string text{std::istreambuf_iterator<char>(packaged), std::istreambuf_iterator<char>()};
    const std::size_t bundle = text.find(kPackagedBundle);
    ASSERT_NE(bundle, std::string::npos) << text;
    text.replace(bundle, std::string_view(kPackagedBundle).size(), hostBundle().string());
    const fs::path services = home() / ".local/share/dbus-1/services";
    fs::create_directories(services);
    std::ofstream(services / "app.tonebrook.Tonebrook.service") << text;
    startBus();
    fs::create_directories(music());
  }

  fs::path music() const { return home() / "Music"; }
  fs::path applications() const { return home() / ".local/share/applications"; }
  // installEntry puts the package's desktop entry of app.tonebrook.Tonebrook where GNOME Shell
  // looks for it.
  void installEntry() {
    fs::create_directories(applications());
    fs::copy_file(fs::path(TONEBROOK_SOURCE_DIR) / "package/app.tonebrook.Tonebrook.desktop",
                  applications() / "app.tonebrook.Tonebrook.desktop");
  }
  FinderConversion::Request queue(const std::vector<fs::path>& inputs) {
    FinderConversion::Request request;
    request.format = "mp3";
    for (const fs::path& input : inputs) request.inputs.push_back({Url::fromFilePath(input), {}});
    FinderConversion::enqueue(request, stateRoot());
    return request;
  }
};

// A batch whose originals went to the Trash: its outcome is one notification of
// app.tonebrook.Tonebrook in the progress's place, and after the notifier has left, its buttons'
// actions, activated through the bus as GNOME Shell does, show the outputs and undo the batch
// (the originals back byte for byte), each Undo told in the notification's place.
TEST_F(KeptNotifications, OnGnomeShellTheOutcomeIsKeptAndItsButtonsWorkAfterTheNotifierLeft) {
  DesktopServicesStandIn desktop(busAddress(), {"actions", "body", "persistence"},
                                 DesktopServicesStandIn::FileManager::standIn, "gnome-shell");
  GtkNotificationsStandIn shell(busAddress(), applications());
  installEntry();
  const RunResult set = run({host().string(), "--set", "originals.after=trash"}, 20);
  ASSERT_EQ(set.status, 0) << set.errors;
  const fs::path one = music() / "one.wav";
  const fs::path two = music() / "two.wav";
  host_test::writeSilentWav(one, 4410);
  host_test::writeSilentWav(two, 8820);
  const std::string oneBytes = bytesOf(one);
  const std::string twoBytes = bytesOf(two);
  const FinderConversion::Request request = queue({one, two});
  auto running = start({host().string(), "--finder-service"});

  ASSERT_TRUE(shell.waitForAdded(1, kWait)) << running->errors();
  const AddedNotification outcome = shell.added().front();
  const std::string id = request.id.text();
  const std::vector<std::string> outputs{Url::fromFilePath(music() / "one.mp3").text(),
                                         Url::fromFilePath(music() / "two.mp3").text()};
  EXPECT_EQ(outcome.applicationId, "app.tonebrook.Tonebrook");
  EXPECT_EQ(outcome.id, id);
  EXPECT_EQ(outcome.title, "Converted to MP3");
  EXPECT_EQ(outcome.body, "Tonebrook converted 2 files.\n2 originals were moved to the Trash.");
  EXPECT_EQ(outcome.priority, "normal");
  EXPECT_EQ(outcome.icon, std::vector<std::string>{"audio-x-generic"});
  EXPECT_EQ(outcome.buttons,
            (std::vector<KeptButton>{{"Show in Files", "app.show-in-files", outputs},
                                     {"Undo", "app.undo", {id}}}));
  EXPECT_TRUE(waitFor([&] { return !platform::testing::processAlive(outcome.senderPid); }, 5))
      << "the notifier stays though GNOME Shell serves the buttons";
  // The progress, shown through org.freedesktop.Notifications, is closed; nothing else is sent
  // there.
  for (const platform::testing::ReceivedNotification& shown : desktop.notifications()) {
    EXPECT_EQ(shown.actions, (std::vector<std::string>{"cancel", "Cancel"})) << shown.summary;
    EXPECT_EQ(desktop.closed(), std::vector<std::uint32_t>{shown.id});
  }
  EXPECT_EQ(running->waitFor(platform::Seconds(10)), 0) << running->errors();
  EXPECT_EQ(test_support::names(music()), (std::set<std::string>{"one.mp3", "two.mp3"}));

  const struct {
    const char* action;
    std::vector<std::string> target;
    const char* title;  // what then takes the notification's place; none for Show in Files
    const char* body;
  } clicks[] = {
      {"show-in-files", outputs, nullptr, nullptr},
      {"undo", {id}, "Undone: 2 files", ""},
      {"undo", {id}, "Already undone", "This conversion was undone before."},
  };
  std::size_t told = 1;
  for (const auto& click : clicks) {
    SCOPED_TRACE(std::string(click.action) + (click.title != nullptr ? click.title : ""));
    EXPECT_EQ(platform::testing::activateAction(busAddress(), "app.tonebrook.Tonebrook",
                                                click.action, click.target),
              "");
    if (click.title == nullptr) {
      ASSERT_TRUE(desktop.waitForShownItems(1, kWait));
      EXPECT_EQ(desktop.shownItems().front().uris, std::vector<std::string>{outputs.front()})
          << "one folder: shown with its first output selected";
      continue;
    }
    ASSERT_TRUE(shell.waitForAdded(++told, kWait));
    const AddedNotification undone = shell.added().back();
    EXPECT_EQ(undone.applicationId, "app.tonebrook.Tonebrook");
    EXPECT_EQ(undone.id, id) << "in the outcome's place";
    EXPECT_EQ(undone.title, click.title);
    EXPECT_EQ(undone.body, click.body);
    EXPECT_EQ(undone.buttons, std::vector<KeptButton>{});
  }
  EXPECT_EQ(test_support::names(music()), (std::set<std::string>{"one.wav", "two.wav"}));
  EXPECT_EQ(bytesOf(one), oneBytes);
  EXPECT_EQ(bytesOf(two), twoBytes);
  EXPECT_EQ(test_support::names(home() / ".local/share/Trash/files"), std::set<std::string>{});
  EXPECT_EQ(shell.added().size(), 3U);
}

// Without the application's desktop entry (a home set up from a source build, no package), GNOME
// Shell refuses the kept notification: the outcome goes the freedesktop way, in the progress's
// place, with its actions served by the notifier.
TEST_F(KeptNotifications, WhereGnomeShellRefusesItTheNotificationServerTakesTheOutcome) {
  DesktopServicesStandIn desktop(busAddress(), {"actions", "body", "persistence"},
                                 DesktopServicesStandIn::FileManager::standIn, "gnome-shell");
  GtkNotificationsStandIn shell(busAddress(), applications());
  host_test::writeSilentWav(music() / "tone.wav", 4410);
  queue({music() / "tone.wav"});
  auto running = start({host().string(), "--finder-service"});
  std::optional<platform::testing::ReceivedNotification> outcome;
  ASSERT_TRUE(waitFor(
      [&] {
        for (const platform::testing::ReceivedNotification& shown : desktop.notifications()) {
          if (shown.summary == "Converted to MP3") outcome = shown;
        }
        return outcome.has_value();
      },
      kWait.count()))
      << running->errors();
  EXPECT_EQ(outcome->body, "Tonebrook converted 1 file.");
  EXPECT_EQ(outcome->actions,
            (std::vector<std::string>{"show-in-files", "Show in Files", "undo", "Undo"}));
  EXPECT_EQ(shell.added().size(), 0U);
  EXPECT_EQ(desktop.closed(), std::vector<std::uint32_t>{});
  EXPECT_TRUE(platform::testing::processAlive(outcome->senderPid)) << "the notifier serves it";
  desktop.invokeAction(outcome->id, "show-in-files");
  ASSERT_TRUE(desktop.waitForShownItems(1, kWait));
  EXPECT_EQ(desktop.shownItems().front().uris,
            std::vector<std::string>{Url::fromFilePath(music() / "tone.mp3").text()});
}

}  // namespace
}  // namespace e2e
