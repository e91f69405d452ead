// The "Convert to" menus in each kind of home: whether the file managers' shared rule
// (filemanagers/menu/home_state.h) offers the menu, and what choosing a format then does, with
// the real client of the host bundle (the one a file manager finds as the package's
// /usr/bin/tonebrook-services) on a private bus: it converts wherever the menu is offered, a home
// never set up included, which the choice sets up first.
#include <functional>

#include "exchange/record_files.h"
#include "filemanagers/menu/home_state.h"
#include "installer/addon_removal.h"
#include "services/first_use.h"
#include "support/test_support.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/host/wav.h"

namespace e2e {
namespace {

using filemanagers::HomeState;

bool present(const fs::path& path) {
  return fs::exists(fs::symlink_status(path));
}

class HomeMenus;
struct Home {
  const char* name;
  std::function<void(HomeMenus&)> make;  // with the real installer roles
  HomeState state;
  bool menuOffered;
  bool choiceConverts;
};

class HomeMenus : public EndToEnd, public ::testing::WithParamInterface<Home> {
 public:
  void installAddOn() { install(builtPackage()); }
  void uninstallAddOn() {
    const RunResult result = run({host().string(), "--uninstall-addon"});
    ASSERT_EQ(result.status, 0) << result.errors;
  }

 protected:
  fs::path receipt() const { return stateRoot() / FinderConversion::names::kReceipt; }
  fs::path activationFile() const {
    return home() / ".local/share/dbus-1/services/app.tonebrook.QuickConversion.service";
  }
  // bundleClient: the client inside the host bundle, with the add-on package beside the bundle
  // as the Debian package has it (/usr/lib/tonebrook), which a set-up without PACKAGE takes.
  fs::path bundleClient() {
    fs::copy(builtPackage(), directory() / FinderConversion::serviceName,
             fs::copy_options::recursive);
    return hostBundle() / "Contents/Helpers/tonebrook-services";
  }
};

TEST_P(HomeMenus, TheMenuIsOfferedExactlyWhereChoosingAFormatConverts) {
  const Home& c = GetParam();
  c.make(*this);
  const HomeState state = filemanagers::homeStateOf(home());
  EXPECT_EQ(state, c.state);
  EXPECT_EQ(filemanagers::menuOffered(state), c.menuOffered);

  startBus();
  const fs::path song = home() / "Music/song.wav";
  fs::create_directories(song.parent_path());
  host_test::writeSilentWav(song);
  const RunResult result = run({bundleClient().string(), "--wait", "mp3", song.string()}, 60);
  if (const std::optional<int> pid = providerPid()) rememberProvider(*pid);
  if (c.choiceConverts) {
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, (home() / "Music/song.mp3").string() + "\n");
    EXPECT_TRUE(present(home() / "Music/song.mp3"));
    EXPECT_EQ(filemanagers::homeStateOf(home()), HomeState::setUp);
    if (c.state == HomeState::notSetUp) {
      EXPECT_TRUE(result.errors.starts_with("Installed Tonebrook Quick Conversion 1.0.0 for " +
                                            home().string()))
          << "the set-up says what it did, on standard error: " << result.errors;
    }
  } else {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, std::string(services::kRemovedSentence) + "\n");
    EXPECT_FALSE(present(receipt())) << "a choice never sets up a home the user took it out of";
    EXPECT_FALSE(present(activationFile()));
    EXPECT_FALSE(present(home() / "Music/song.mp3"));
  }
}

void neverSetUp(HomeMenus& /*unused*/) {}
void setUp(HomeMenus& fixture) {
  fixture.installAddOn();
}
void uninstalled(HomeMenus& fixture) {
  fixture.installAddOn();
  fixture.uninstallAddOn();
}
void installedAgain(HomeMenus& fixture) {
  uninstalled(fixture);
  fixture.installAddOn();
}
const Home kHomes[] = {
    {"NeverSetUp", neverSetUp, HomeState::notSetUp, true, true},
    {"SetUp", setUp, HomeState::setUp, true, true},
    {"UninstalledByTheUser", uninstalled, HomeState::removedByUser, false, false},
    {"UninstalledThenInstalledAgain", installedAgain, HomeState::setUp, true, true},
};
// PrintTo: a case's name in the test's output, instead of its bytes (GoogleTest's name).
// NOLINTNEXTLINE(readability-identifier-naming)
void PrintTo(const Home& home, std::ostream* stream) {
  *stream << home.name;
}
std::string nameOf(const ::testing::TestParamInfo<Home>& home) {
  return home.param.name;
}
INSTANTIATE_TEST_SUITE_P(Homes, HomeMenus, ::testing::ValuesIn(kHomes), nameOf);

}  // namespace
}  // namespace e2e
