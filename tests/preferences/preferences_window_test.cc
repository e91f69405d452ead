// The Tonebrook Preferences window as a user meets it: a real X server (Xvfb), the real
// program with a private HOME and session bus, changes made with the pointer (xdotool) on the
// controls the window names on the accessibility bus, as a screen reader finds them, and the
// settings file read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/descriptor.h"
#include "platform/core/spawn.h"
#include "settings/settings_file.h"
#include "support/test_support.h"
#include "tests/doubles/private_bus.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::readText;

struct Outcome {
  int status = -1;
  std::string output;
  std::string errors;
};

// For the sanitize preset: the toolkit's own allocations kept until exit are not this program's.
constexpr const char* kToolkitLeaks = "suppressions=" TONEBROOK_TOOLKIT_LEAKS;

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// XServer is an Xvfb of the test's own, on a display number it picks itself (-displayfd), so
// that it never meets another X server on the machine.
class XServer {
 public:
  explicit XServer(const fs::path& log) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const platform::Descriptor readEnd(ends[0]);
    platform::Descriptor writeEnd(ends[1]);
    platform::SpawnOptions options;
    options.arguments = {"Xvfb", "-displayfd",  "3",         "-screen",
                         "0",    "1024x768x24", "-nolisten", "tcp"};
    options.searchPath = true;
    options.passed = {{3, writeEnd.get()}};
    options.errors = platform::StreamTarget::toFile(log);
    server_ = platform::ChildProcess::spawn(options);
    writeEnd.reset();
    pollfd wait{readEnd.get(), POLLIN, 0};
    std::string number;
    while (::poll(&wait, 1, 20000) == 1) {
      char c = 0;
      if (::read(readEnd.get(), &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    if (number.empty()) throw std::runtime_error("Xvfb did not start: " + readText(log));
    display_ = ":" + number;
  }
  ~XServer() {
    server_.sendSignal(SIGTERM);
    (void)server_.waitFor(5s);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }
  // ended: the server is gone (reaped here).
  bool ended() { return server_.waitFor(std::chrono::seconds(0)).has_value(); }

 private:
  platform::ChildProcess server_;
  std::string display_;
};

// A point of a window, in its own coordinates.
struct Place {
  int x;
  int y;
};

// Control: one control of the window, by its role and name on the accessibility bus.
struct Control {
  const char* role;
  const char* name;
};
constexpr Control kPerformanceTab = {"page tab", "Performance"};
constexpr Control kFlac = {"spin button", "FLAC compression"};
constexpr Control kOgg = {"spin button", "Ogg Vorbis quality"};
constexpr Control kJobs = {"spin button", "Files converted at once"};

// Box: where a control is shown.
struct Box {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  Place centre() const { return {left + width / 2, top + height / 2}; }
  // more: a spin button's "+", the last of its parts, at its right end.
  Place more() const { return {left + width - 12, top + height / 2}; }
};

// kAccessibilityBus: the session's accessibility bus comes from this launcher (at-spi2-core),
// as on a desktop; the window tells it its controls.
constexpr const char* kAccessibilityBus = "/usr/libexec/at-spi-bus-launcher";

// kPatience: how long a window or a change may take to show on a loaded machine; a deadline
// against hanging, not a speed goal.
constexpr auto kPatience = 60s;

class PreferencesWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xdotool", "xwd"}) {
      if (!onPath(program)) {
        GTEST_SKIP() << program
                     << " is not installed, so the window cannot be tried: "
                        "scripts/install-deps.sh installs xvfb, xdotool and x11-apps (xwd)";
      }
    }
    platform::SpawnOptions check;
    check.arguments = {TONEBROOK_SHOWN_CONTROL, "--check"};
    check.errors = platform::StreamTarget::toFile(directory_ / "check.log");
    if (::access(kAccessibilityBus, X_OK) != 0 ||
        platform::ChildProcess::spawn(check).wait() != 0) {
      GTEST_SKIP() << "the accessibility bus or its client cannot be used, so the window's "
                      "controls cannot be found: scripts/install-deps.sh installs at-spi2-core, "
                      "python3-gi and gir1.2-atspi-2.0";
    }
    fs::create_directories(home_);
    startSession();
  }

  void TearDown() override { endSession(); }

  // startSession starts the X server, the session bus and its accessibility bus.
  void startSession() {
    server_ = std::make_unique<XServer>(directory_ / "xvfb.log");
    fs::create_directories(directory_ / "bus");
    bus_ = std::make_unique<platform::testing::PrivateBus>(directory_ / "bus");
    platform::SpawnOptions launcher = inSession({kAccessibilityBus, "--launch-immediately"});
    launcher.errors = platform::StreamTarget::toFile(directory_ / "accessibility.log");
    accessibility_ = platform::ChildProcess::spawn(launcher);
  }

  void endSession() {
    // The launcher ends, and ends the accessibility bus it started, when its session bus goes.
    bus_.reset();
    if (accessibility_.pid() > 0 && !accessibility_.waitFor(10s)) {
      accessibility_.sendSignal(SIGTERM);
      (void)accessibility_.waitFor(5s);
    }
  }

  // openShownWindow opens the window and gives its id once shown. Now and then a window started
  // on a fresh Xvfb ends at once with "no display could be opened" (seen alone on an idle
  // machine too, about one start in three at worst, on Debian 12's GTK 4.8): the session is
  // then started again, at most twice, and said so. A window that stays up without showing
  // fails the test, as does a third such start.
  std::string openShownWindow(platform::ChildProcess& window) {
    for (int attempt = 1;; ++attempt) {
      window = openWindow();
      const std::string shown = shownWindow();
      if (!shown.empty() || attempt == 3 || !window.waitFor(0s)) return shown;
      std::fprintf(stderr, "the window could not open the display (%s); a new session\n",
                   server_->ended() ? "the X server had ended" : "the X server ran");
      endSession();
      startSession();
    }
  }

  platform::SpawnOptions inSession(std::vector<std::string> arguments) const {
    platform::SpawnOptions options;
    options.arguments = std::move(arguments);
    options.environment = {{"HOME", home_.string()},
                           {"DISPLAY", server_->display()},
                           {"DBUS_SESSION_BUS_ADDRESS", bus_ ? bus_->address() : ""},
                           {"GDK_BACKEND", "x11"},
                           {"LSAN_OPTIONS", kToolkitLeaks}};
    options.unset = {"XDG_CONFIG_HOME", "WAYLAND_DISPLAY", "DBUS_STARTER_ADDRESS"};
    options.errors = platform::StreamTarget::toFile(directory_ / "window.log");
    return options;
  }

  platform::ChildProcess openWindow() {
    return platform::ChildProcess::spawn(inSession({TONEBROOK_PREFERENCES}));
  }

  Outcome xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    platform::SpawnOptions options = inSession(std::move(arguments));
    options.searchPath = true;
    options.output = platform::StreamTarget::toFile(directory_ / "xdotool.out");
    options.errors = platform::StreamTarget::toFile(directory_ / "xdotool.err");
    Outcome outcome;
    outcome.status = platform::ChildProcess::spawn(options).wait();
    outcome.output = readText(directory_ / "xdotool.out");
    outcome.errors = readText(directory_ / "xdotool.err");
    return outcome;
  }

  // asks the accessibility bus, through shown_control.py, with `arguments`.
  Outcome asks(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TONEBROOK_SHOWN_CONTROL);
    platform::SpawnOptions options = inSession(std::move(arguments));
    options.output = platform::StreamTarget::toFile(directory_ / "control.out");
    options.errors = platform::StreamTarget::toFile(directory_ / "control.err");
    Outcome outcome;
    outcome.status = platform::ChildProcess::spawn(options).wait();
    outcome.output = readText(directory_ / "control.out");
    outcome.errors = readText(directory_ / "control.err");
    return outcome;
  }

  // shownWindow: the id of the one visible "Tonebrook Preferences" window other than `not`,
  // once there is one (within kPatience); empty when none appears.
  std::string shownWindow(const std::string& other = "") {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      const Outcome found =
          xdotool({"search", "--onlyvisible", "--name", "^Tonebrook Preferences$"});
      std::istringstream ids(found.output);
      std::vector<std::string> shown;
      for (std::string id; ids >> id;) {
        if (id != other) shown.push_back(id);
      }
      if (found.status == 0 && shown.size() == 1) return shown.front();
      std::this_thread::sleep_for(100ms);
    }
    return "";
  }

  // find: where `window` shows `control`, once it does and has drawn it (a click before the
  // first frame finds no control), within kPatience; nullopt when it does not.
  std::optional<Box> find(const std::string& window, Control control) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      const Outcome found = asks({window, control.role, control.name});
      Box box;
      if (found.status == 0 &&
          std::istringstream(found.output) >> box.left >> box.top >> box.width >> box.height) {
        const std::optional<std::uint32_t> drawn = pixel(window, box.centre());
        if (drawn && *drawn != 0) return box;
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "no " << control.role << " \"" << control.name
                  << "\" shown: " << readText(directory_ / "control.err");
    return std::nullopt;
  }

  // pixel: the colour (0xRRGGBB) of `window` at `place` as the X server has it now, read with
  // xwd (its dump: a big-endian header, a colour map, then rows of 32-bit pixels).
  std::optional<std::uint32_t> pixel(const std::string& window, Place place) {
    platform::SpawnOptions options = inSession({"xwd", "-silent", "-id", window});
    options.searchPath = true;
    options.output = platform::StreamTarget::toFile(directory_ / "window.xwd");
    if (platform::ChildProcess::spawn(options).wait() != 0) return std::nullopt;
    const std::string dump = readText(directory_ / "window.xwd");
    const auto field = [&](std::size_t index) {
      std::uint32_t value = 0;
      for (std::size_t at = index * 4; at < index * 4 + 4 && at < dump.size(); ++at) {
        value = (value << 8) | static_cast<unsigned char>(dump[at]);
      }
      return value;
    };
    const std::uint32_t headerSize = field(0), byteOrder = field(7), bitsPerPixel = field(11),
                        bytesPerLine = field(12), colours = field(19);
    const std::size_t at = std::size_t{headerSize} + std::size_t{colours} * 12 +
                           std::size_t(place.y) * bytesPerLine + std::size_t(place.x) * 4;
    if (bitsPerPixel != 32 || at + 4 > dump.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < 4; ++index) {
      const auto byte = static_cast<unsigned char>(dump[at + (byteOrder == 0 ? 3 - index : index)]);
      value = (value << 8) | byte;
    }
    return value & 0xffffffU;
  }

  // waitForPixel: the pixel at `place` satisfies `drawn` within kPatience.
  bool waitForPixel(const std::string& window, Place place,
                    const std::function<bool(std::uint32_t)>& drawn) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::optional<std::uint32_t> now = pixel(window, place);
      if (now && drawn(*now)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // showPage clicks a page's tab and waits until the window has drawn it chosen: the pages
  // change places only then, and a click before lands on the page that was.
  void showPage(const std::string& window, Control tab) {
    const std::optional<Box> box = find(window, tab);
    ASSERT_TRUE(box);
    const std::optional<std::uint32_t> before = pixel(window, box->centre());
    ASSERT_TRUE(before);
    click(window, box->centre());
    EXPECT_TRUE(
        waitForPixel(window, box->centre(), [&](std::uint32_t now) { return now != *before; }));
  }

  // more clicks the "+" of a spin button.
  void more(const std::string& window, Control spin) {
    const std::optional<Box> box = find(window, spin);
    ASSERT_TRUE(box);
    click(window, box->more());
  }

  void click(const std::string& window, Place place) {
    ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(place.x),
                       std::to_string(place.y), "click", "1"})
                  .status,
              0);
  }

  // fileSays: the settings file holds `line` in `group` within kPatience.
  bool fileSays(const std::string& group, const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (true) {
      const std::string text = readText(file_);
      const std::size_t at = text.find("[" + group + "]\n");
      if (at != std::string::npos && text.find(line + "\n", at) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
  }

  test_support::TempDirectory directory_{"tonebrook-preferences"};
  fs::path home_ = directory_ / "home";
  fs::path file_ = home_ / ".config" / "tonebrook" / "settings.ini";
  std::unique_ptr<XServer> server_;
  std::unique_ptr<platform::testing::PrivateBus> bus_;
  platform::ChildProcess accessibility_;
};

TEST_F(PreferencesWindow, ChangesMadeWithThePointerReachTheFileAtOnce) {
  fs::create_directories(file_.parent_path());
  test_support::writeText(file_, "# chosen for the car\n[mp3]\nquality=cbr-320\n");
  platform::ChildProcess window;
  const std::string shown = openShownWindow(window);
  ASSERT_FALSE(shown.empty()) << readText(directory_ / "window.log");

  more(shown, kFlac);
  EXPECT_TRUE(fileSays("flac", "compression=6")) << readText(file_);
  showPage(shown, kPerformanceTab);
  more(shown, kJobs);
  EXPECT_TRUE(fileSays("jobs", "parallel=1")) << readText(file_);

  const std::string text = readText(file_);
  EXPECT_TRUE(text.starts_with("# chosen for the car\n")) << text;
  EXPECT_NE(text.find("[mp3]\nquality=cbr-320\n"), std::string::npos) << text;
  const settings::Settings loaded =
      settings::loadSettings(file_, [](std::string_view line) { ADD_FAILURE() << line; });
  EXPECT_EQ(loaded.value("flac.compression"), "6");
  EXPECT_EQ(loaded.value("jobs.parallel"), "1");
  EXPECT_EQ(loaded.value("ogg.quality"), "5");
  EXPECT_EQ(window.waitFor(0s), std::nullopt) << "the window stays open";
}

// Opened again (the menu entry, Tonebrook --preferences), the one window shows the file as it
// is now: a change made meanwhile on the command line is where the next click starts.
TEST_F(PreferencesWindow, OpenedAgainItReadsTheFileAgain) {
  platform::ChildProcess window;
  const std::string first = openShownWindow(window);
  ASSERT_FALSE(first.empty()) << readText(directory_ / "window.log");

  platform::SpawnOptions set = inSession({TONEBROOK_HOST, "--set", "ogg.quality=9"});
  ASSERT_EQ(platform::ChildProcess::spawn(set).wait(), 0);
  platform::ChildProcess again = openWindow();
  EXPECT_EQ(again.waitFor(kPatience), std::optional<int>(0)) << "handed to the open window";
  const std::string second = shownWindow(first);
  ASSERT_FALSE(second.empty());

  more(second, kOgg);
  EXPECT_TRUE(fileSays("ogg", "quality=10")) << readText(file_);
  EXPECT_EQ(window.waitFor(0s), std::nullopt);
}

// Without a display the window says so and ends; nothing else depends on it.
TEST(PreferencesWithoutDisplay, SaysWhyAndEnds) {
  test_support::TempDirectory directory("tonebrook-preferences-headless");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{TONEBROOK_PREFERENCES},
        std::vector<std::string>{TONEBROOK_HOST, "--preferences"}}) {
    SCOPED_TRACE(arguments.back());
    platform::SpawnOptions options;
    options.arguments = arguments;
    options.environment = {{"HOME", directory.path().string()}, {"LSAN_OPTIONS", kToolkitLeaks}};
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME"};
    options.errors = platform::StreamTarget::toFile(directory / "errors");
    EXPECT_EQ(platform::ChildProcess::spawn(options).wait(), 1);
    EXPECT_EQ(readText(directory / "errors"),
              "tonebrook-preferences: Tonebrook Preferences needs a graphical session, and no "
              "display could be opened\n");
    EXPECT_FALSE(fs::exists(directory / ".config"));
  }
}

}  // namespace
