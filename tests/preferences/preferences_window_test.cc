// The Tonebrook Preferences window as a user meets it: a real X server (Xvfb), the real
// program with a private HOME and session bus, changes made with the pointer (xdotool) at the
// places the window shows its controls, and the settings file read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/descriptor.h"
#include "platform/core/spawn.h"
#include "tests/doubles/private_bus.h"
#include "settings/settings_file.h"
#include "support/test_support.h"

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

 private:
  platform::ChildProcess server_;
  std::string display_;
};

// Where the window's controls are, in its own coordinates, at its default size (640 x 600)
// with Debian's default theme and fonts: docs/screenshots/preferences-*.png show them.
struct Place {
  int x;
  int y;
};
constexpr Place kPerformanceTab = {510, 45};  // inside the tab, beside its label
constexpr Place kBackground = {320, 500};     // below the rows of every page
constexpr Place kFlacMore = {553, 320};       // FLAC compression's "+"
constexpr Place kOggMore = {553, 375};        // Ogg Vorbis quality's "+"
constexpr Place kJobsMore = {553, 143};       // Performance: files converted at once, "+"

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
    fs::create_directories(home_);
    server_ = std::make_unique<XServer>(directory_ / "xvfb.log");
    fs::create_directories(directory_ / "bus");
    bus_ = std::make_unique<platform::testing::PrivateBus>(directory_ / "bus");
  }

  platform::SpawnOptions inSession(std::vector<std::string> arguments) const {
    platform::SpawnOptions options;
    options.arguments = std::move(arguments);
    options.environment = {{"HOME", home_.string()},
                           {"DISPLAY", server_->display()},
                           {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                           // No accessibility bus here; GTK would look for one on the bus.
                           {"GTK_A11Y", "none"},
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

  // shownWindow: the id of the one visible "Tonebrook Preferences" window other than `not`,
  // once there is one (up to 20 seconds); empty when none appears.
  std::string shownWindow(const std::string& other = "") {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const Outcome found =
          xdotool({"search", "--onlyvisible", "--name", "^Tonebrook Preferences$"});
      std::istringstream ids(found.output);
      std::vector<std::string> shown;
      for (std::string id; ids >> id;) {
        if (id != other) shown.push_back(id);
      }
      // Mapped is not yet drawn: a click before the first frame finds no control.
      if (found.status == 0 && shown.size() == 1 &&
          waitForPixel(shown.front(), kBackground,
                       [](std::uint32_t pixel) { return pixel != 0; })) {
        return shown.front();
      }
      std::this_thread::sleep_for(100ms);
    }
    return "";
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
  void showPage(const std::string& window, Place tab) {
    const std::optional<std::uint32_t> before = pixel(window, tab);
    ASSERT_TRUE(before);
    click(window, tab);
    EXPECT_TRUE(waitForPixel(window, tab, [&](std::uint32_t now) { return now != *before; }));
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
};

TEST_F(PreferencesWindow, ChangesMadeWithThePointerReachTheFileAtOnce) {
  fs::create_directories(file_.parent_path());
  test_support::writeText(file_, "# chosen for the car\n[mp3]\nquality=cbr-320\n");
  platform::ChildProcess window = openWindow();
  const std::string shown = shownWindow();
  ASSERT_FALSE(shown.empty()) << readText(directory_ / "window.log");

  click(shown, kFlacMore);
  EXPECT_TRUE(fileSays("flac", "compression=6")) << readText(file_);
  showPage(shown, kPerformanceTab);
  click(shown, kJobsMore);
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
  platform::ChildProcess window = openWindow();
  const std::string first = shownWindow();
  ASSERT_FALSE(first.empty()) << readText(directory_ / "window.log");

  platform::SpawnOptions set = inSession({TONEBROOK_HOST, "--set", "ogg.quality=9"});
  ASSERT_EQ(platform::ChildProcess::spawn(set).wait(), 0);
  platform::ChildProcess again = openWindow();
  EXPECT_EQ(again.waitFor(kPatience), std::optional<int>(0)) << "handed to the open window";
  const std::string second = shownWindow(first);
  ASSERT_FALSE(second.empty());

  click(second, kOggMore);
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
