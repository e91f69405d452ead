// "Show in Files" against the real file managers users have (Debian 12: Nautilus 43, Dolphin
// 22.12), each under Xvfb on a private bus of the test's own: the notification's action is
// clicked on the stand-in notification server, platform::showNotification asks the real file
// manager, which must stay up and show the outputs' folder in one window. Nautilus 43 opened a
// window per URI of one ShowItems call and crashed (or selected nothing) with several outputs
// in one folder. Skipped, saying why, where Xvfb, xdotool or the file manager is missing.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/core/descriptor.h"
#include "platform/notifications/notification.h"
#include "support/test_support.h"
#include "tests/doubles/desktop_services_stand_in.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using platform::testing::DesktopServicesStandIn;

struct FileManager {
  const char* name;
  const char* program;  // with `option`, runs as the service that owns FileManager1
  const char* option;
  const char* windowName;  // the title of its window on the folder "Music"
};
constexpr FileManager kFileManagers[] = {
    {"nautilus", "/usr/bin/nautilus", "--gapplication-service", "Music"},
    {"dolphin", "/usr/bin/dolphin", "--daemon", "Music \u2014 Dolphin"},
};

class ShowInFiles : public EndToEnd {
 protected:
  void TearDown() override {
    endFileManagers();
    xvfb_.reset();
    EndToEnd::TearDown();
  }

  // startDisplay starts an Xvfb of the test's own on a display number it picks itself
  // (-displayfd): a number chosen here by looking for lock files could be taken meanwhile by
  // another suite's server. False when none started.
  bool startDisplay() {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    const platform::Descriptor readEnd(ends[0]);
    platform::Descriptor writeEnd(ends[1]);
    platform::SpawnOptions options;
    options.arguments = {"/usr/bin/Xvfb", "-displayfd", "3",  "-screen", "0",
                         "1280x800x24",   "-nolisten",  "tcp"};
    options.passed = {{3, writeEnd.get()}};
    options.errors = platform::StreamTarget::toFile(directory() / "xvfb.log");
    xvfb_ = std::make_unique<platform::ChildProcess>(platform::ChildProcess::spawn(options));
    writeEnd.reset();
    // The server writes its number once it accepts connections, then a newline.
    std::string number;
    pollfd readable{readEnd.get(), POLLIN, 0};
    while (::poll(&readable, 1, 10000) == 1) {
      char c = 0;
      if (::read(readEnd.get(), &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    if (number.empty()) {
      xvfb_.reset();
      return false;
    }
    display_ = ":" + number;
    return true;
  }

  // desktopEnvironment: what a file manager needs to draw on the display without a GPU.
  std::map<std::string, std::string> desktopEnvironment() const {
    const fs::path runtime = directory() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    return {{"DISPLAY", display_},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"DBUS_SESSION_BUS_ADDRESS", busAddress()},
            {"GSK_RENDERER", "cairo"},
            {"GDK_BACKEND", "x11"},
            {"QT_QPA_PLATFORM", "xcb"},
            {"GTK_A11Y", "none"},
            {"NO_AT_BRIDGE", "1"},
            {std::string(kMark), directory().string()}};
  }

  // fileManagerProgram: the program name (comm) of the process that owns FileManager1 on the
  // bus, empty when nobody does.
  std::string fileManagerProgram() {
    const RunResult owner =
        run({"/usr/bin/busctl", "--address=" + busAddress(), "call", "org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID", "s",
             "org.freedesktop.FileManager1"},
            10);
    if (owner.status != 0 || !owner.output.starts_with("u ")) return {};
    std::string comm = test_support::readText(
        "/proc/" + owner.output.substr(2, owner.output.size() - 3) + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
  }

  // windows: the titles of the visible windows.
  std::vector<std::string> windows() {
    const RunResult found =
        run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", ".", "getwindowname", "%@"},
            10, {{"DISPLAY", display_}});
    std::vector<std::string> titles;
    std::istringstream lines(found.output);
    for (std::string line; std::getline(lines, line);) titles.push_back(line);
    return titles;
  }
  // windowsTitled: how many visible windows have the title `title`.
  std::size_t windowsTitled(const std::string& title) {
    const std::vector<std::string> titles = windows();
    return static_cast<std::size_t>(std::count(titles.begin(), titles.end(), title));
  }

  // endFileManagers ends the processes that carry this test's kMark in their environment: the
  // file managers and what they started (Dolphin's service starts a window process of its own
  // that outlives it).
  void endFileManagers() const {
    const std::string mark = std::string(kMark) + "=" + directory().string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream environ(entry.path() / "environ", std::ios::binary);
      std::string variable;
      while (std::getline(environ, variable, '\0')) {
        if (variable == mark) {
          platform::testing::sendSignal(std::stoi(name), SIGKILL);
          break;
        }
      }
    }
  }

  static constexpr std::string_view kMark = "TONEBROOK_TEST_FILE_MANAGER";
  std::string display_;
  std::unique_ptr<platform::ChildProcess> xvfb_;
};

TEST_F(ShowInFiles, TheRealFileManagerShowsTheOutputsFolderWithoutCrashing) {
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
  }
  ASSERT_TRUE(startDisplay()) << test_support::readText(directory() / "xvfb.log");
  startBus();
  bool ranOne = false;
  for (const FileManager& manager : kFileManagers) {
    SCOPED_TRACE(manager.name);
    if (!fs::exists(manager.program)) {
      std::cout << "[  SKIPPED ] " << manager.name << " is not installed\n";
      continue;
    }
    ranOne = true;
    const fs::path music = home() / manager.name / "Music";
    fs::create_directories(music);
    std::vector<platform::Url> outputs;
    for (const char* name : {"Take 1.mp3", "Take 2.mp3", "Take 3.mp3"}) {
      std::ofstream(music / name) << "not really audio";
      outputs.push_back(platform::Url::fromFilePath(music / name));
    }
    std::unique_ptr<Program> service =
        start({manager.program, manager.option}, desktopEnvironment());
    ASSERT_TRUE(waitFor([&] { return fileManagerProgram().starts_with(manager.name); }, 20))
        << "owned by \"" << fileManagerProgram() << "\"; " << service->errors();
    DesktopServicesStandIn notifications(busAddress(), {"actions", "body"},
                                         DesktopServicesStandIn::FileManager::real);
    platform::testing::useSessionBusAddress(busAddress());
    auto shown = std::async(std::launch::async, [&] {
      return platform::showNotification(
          {"Converted 3 files to MP3", "Tonebrook converted 3 files.", false, outputs}, 60s);
    });
    ASSERT_TRUE(notifications.waitForNotifications(1, platform::Seconds(10)));
    EXPECT_EQ(notifications.notifications()[0].expireTimeout, 0);
    notifications.invokeAction(notifications.notifications()[0].id, "show-in-files");
    ASSERT_EQ(shown.wait_for(40s), std::future_status::ready);
    EXPECT_EQ(shown.get().problem, "") << service->errors();

    // One window on the outputs' folder, and the file manager is still up a moment later.
    const std::string title = std::string(manager.windowName);
    EXPECT_TRUE(waitFor([&] { return windowsTitled(title) == 1; }, 20))
        << testing::PrintToString(windows()) << "; " << service->errors();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(windowsTitled(title), 1u) << testing::PrintToString(windows());
    if (std::string_view(manager.name) == "nautilus") {
      EXPECT_TRUE(platform::testing::processAlive(service->pid())) << service->errors();
    }
    endFileManagers();
  }
  if (!ranOne) GTEST_SKIP() << "neither Nautilus nor Dolphin is installed";
}

}  // namespace
}  // namespace e2e
