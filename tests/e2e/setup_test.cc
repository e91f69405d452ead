// A home set up and taken down again: what `Tonebrook --install-addon` prints, when the set-up
// at login (`--install-addon --if-needed`) installs, what `--uninstall-addon` removes and keeps,
// and what the home's client does once the copy of Tonebrook it was installed from is gone.
#include <fstream>

#include "exchange/record_files.h"
#include "installer/addon_removal.h"
#include "support/test_support.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using test_support::readText;

// Adds to EndToEnd the home paths an install writes and a helper for the login set-up; each test
// below checks the whole of written() as either all present or all absent.
class Setup : public EndToEnd {
 protected:
  // Every script, menu entry, desktop entry and bus service in written() lies under this folder,
  // so changing it moves all those expected paths together.
  fs::path data() const { return home() / ".local/share"; }
  // Uninstall writes this autostart file with host::autostartOptOutText(), and an install the user
  // asks for removes it again.
  fs::path optOut() const { return home() / ".config/autostart/tonebrook-setup.desktop"; }
  fs::path receiptFile() const { return stateRoot() / FinderConversion::names::kReceipt; }
  // written: every path an install puts in the home.
  std::vector<fs::path> written() const {
    // The Nautilus scripts folder and the Dolphin menu entry are in this list, but the uninstall
    // test skips them because the user's own files there must survive.
    return {installedPackage(),
            receiptFile(),
            client(),
            data() / "dbus-1/services/app.tonebrook.QuickConversion.service",
            data() / "nautilus/scripts/Tonebrook",
            data() / "kio/servicemenus/tonebrook-convert.desktop",
            data() / "applications/tonebrook.desktop",
            data() / "applications/tonebrook-preferences.desktop"};
  }
  // With --if-needed the host installs only when the home lacks a current, complete add-on, and
  // prints nothing when it leaves the home alone.
  RunResult setUpAtLogin(const fs::path& package) {
    return run({host().string(), "--install-addon", "--if-needed", package.string()});
  }
  // Reads the receipt afresh on each call, so inside the cases loop it reports the version left by
  // the most recent run.
  std::string payloadVersion() const {
    return FinderConversion::read<FinderConversion::Receipt>(receiptFile()).payloadVersion;
  }
};

// symlink_status does not follow links, so a dangling symlink counts as present, where
// fs::exists(path) alone would report false for it.
bool present(const fs::path& path) {
  return fs::exists(fs::symlink_status(path));
}

// The report names the version, home and bound bundle, then one aligned line per installed path:
// written() minus the receipt.
TEST_F(Setup, InstallSaysWhatItSetUp) {
  const RunResult result = run({host().string(), "--install-addon", builtPackage().string()});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  const std::string h = home().string();
  const std::string d = data().string();
  EXPECT_EQ(result.output,
            "Installed Tonebrook Quick Conversion 1.0.0 for " + h + ", bound to " +
                hostBundle().string() + ":\n" +
                "  add-on package:   " + installedPackage().string() + "\n" +
                "  Services client:  " + client().string() + "\n" + "  bus activation:   " + d +
                "/dbus-1/services/app.tonebrook.QuickConversion.service\n" +
                "  Nautilus scripts: " + d + "/nautilus/scripts/Tonebrook\n" +
                "  Dolphin menu:     " + d + "/kio/servicemenus/tonebrook-convert.desktop\n" +
                "  application:      " + d + "/applications/tonebrook.desktop\n" +
                "  preferences:      " + d + "/applications/tonebrook-preferences.desktop\n");
}

// The set-up at login installs only into a home that lacks a current add-on, and is silent
// when it does nothing.
TEST_F(Setup, SetUpAtLoginInstallsOnlyWhatIsMissingOrOlder) {
  // 1.0.10 outranks the built package's 1.0.0, so once "an older add-on" installs it, the built
  // package counts as older.
  const fs::path older = packageWithVersion("0.9");
  const fs::path newer = packageWithVersion("1.0.10");
  // All cases share one home and run in order, each starting from the state the previous one left;
  // for example, "the same version" finds the 0.9 that "a fresh home" installed.
  const struct {
    const char* name;
    std::function<void()> before;
    fs::path package;
    bool installs;
    // The receipt's payload version after the case. A missing file or unreadable receipt lets the
    // given package replace even a newer install, as 1.0.0 replaces 1.0.10 in "the client
    // deleted".
    const char* version;
  } cases[] = {
      {"a fresh home", [] {}, older, true, "0.9"},
      {"the same version", [] {}, older, false, "0.9"},
      {"an older add-on", [] {}, newer, true, "1.0.10"},
      {"a newer add-on", [] {}, builtPackage(), false, "1.0.10"},
      {"the client deleted", [&] { fs::remove(client()); }, builtPackage(), true, "1.0.0"},
      {"the package deleted", [&] { fs::remove_all(installedPackage()); }, builtPackage(), true,
       "1.0.0"},
      {"an unreadable receipt", [&] { std::ofstream(receiptFile()) << "{"; }, builtPackage(), true,
       "1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Damages the home before the login set-up runs; the first four cases damage nothing.
    c.before();
    const RunResult result = setUpAtLogin(c.package);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    // Whether an install happened is read from the output's first words; a run that installs
    // nothing must also print nothing at all.
    EXPECT_EQ(result.output.starts_with("Installed Tonebrook Quick Conversion "), c.installs)
        << result.output;
    if (!c.installs) {
      EXPECT_EQ(result.output, "");
    }
    EXPECT_EQ(payloadVersion(), c.version);
    // Every case ends with a complete install, whether the login repaired the home or left it
    // alone.
    for (const fs::path& path : written()) EXPECT_TRUE(present(path)) << path;
  }
  {
    // Rebinds the receipt to a second copy of the bundle. Login leaves it alone while that copy
    // exists, then reinstalls bound to this copy once it is deleted.
    SCOPED_TRACE("bound to a copy of Tonebrook that is gone: bound to this one");
    const fs::path other = directory() / "other/Tonebrook.app";
    fs::create_directories(other.parent_path());
    fs::copy(hostBundle(), other, fs::copy_options::recursive);
    // The install runs from the copy's own executable, so the receipt records the copy as the
    // bound bundle.
    ASSERT_EQ(run({(other / "Contents/MacOS/Tonebrook").string(), "--install-addon",
                   builtPackage().string()})
                  .status,
              0);
    EXPECT_EQ(setUpAtLogin(builtPackage()).output, "") << "another copy that is there is kept";
    fs::remove_all(other);
    const RunResult result = setUpAtLogin(builtPackage());
    EXPECT_NE(result.output, "");
    // The receipt's app path now equals the running host's bundle, not the deleted copy.
    EXPECT_EQ(FinderConversion::read<FinderConversion::Receipt>(receiptFile()).appPath->filePath(),
              hostBundle());
  }
}

TEST_F(Setup, UninstallRemovesWhatTheInstallPutThereAndKeepsTheWork) {
  install(builtPackage());
  // A conversion through the client starts the provider process, so the uninstall can be checked
  // to stop it.
  startBus();
  const fs::path tone = audioFile("tone.wav");
  ASSERT_EQ(run({client().string(), "mp3", tone.string()}, 40).status, 0);
  const std::optional<int> provider = providerPid();
  ASSERT_TRUE(provider);
  rememberProvider(*provider);
  // What the user put beside the entries, and their own entry under the installer's name.
  const fs::path ownScript = data() / "nautilus/scripts/Tonebrook/My own script";
  test_support::writeText(ownScript, "#!/bin/sh\n");
  // Overwriting the installer's menu entry with the user's own text makes it an entry the
  // installer did not write, which the uninstall is expected to keep.
  const fs::path ownMenu = data() / "kio/servicemenus/tonebrook-convert.desktop";
  test_support::writeText(ownMenu, "[Desktop Entry]\nType=Application\nName=Mine\nExec=true\n");
  const std::vector<fs::path> work = {stateRoot() / "requests", stateRoot() / "acknowledgements"};
  const auto names = [](const fs::path& folder) { return test_support::names(folder); };
  // Snapshot of the acknowledgement names, compared after the uninstall to show queued work is
  // untouched.
  const std::set<std::string> acknowledged = names(work[1]);

  const RunResult result = run({host().string(), "--uninstall-addon"});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_FALSE(platform::testing::processAlive(*provider)) << "the provider retired";
  std::string listed;
  for (const fs::path& path : written()) {
    // Skips the two paths kept alive by the user's files; every other written path must be gone.
    if (path == data() / "nautilus/scripts/Tonebrook" || path == ownMenu) continue;
    EXPECT_FALSE(present(path)) << path;
    listed += "  " + path.string() + "\n";
  }
  EXPECT_TRUE(result.output.starts_with("Removed Tonebrook Quick Conversion from " +
                                        home().string() + " (queued work and outputs stay):\n"))
      << result.output;
  // The removal report lists each removed path on its own indented line; the client's line is
  // checked here.
  EXPECT_NE(result.output.find("  " + client().string() + "\n"), std::string::npos);
  EXPECT_EQ(readText(ownScript), "#!/bin/sh\n") << "the user's own script stays";
  EXPECT_TRUE(present(ownMenu)) << "an entry the installer did not write stays";
  for (const fs::path& folder : work) EXPECT_TRUE(fs::is_directory(folder)) << folder;
  EXPECT_EQ(names(work[1]), acknowledged);
  // The uninstall leaves an autostart opt-out whose content must match host::autostartOptOutText()
  // exactly.
  EXPECT_EQ(readText(optOut()), host::autostartOptOutText());

  {
    SCOPED_TRACE("nothing left to remove");
    // A second uninstall still exits 0 and prints a distinct message instead of an error.
    const RunResult again = run({host().string(), "--uninstall-addon"});
    EXPECT_EQ(again.status, 0) << again.errors;
    EXPECT_EQ(again.output,
              "Tonebrook Quick Conversion was not installed for this user; nothing of it was "
              "left to remove.\n");
  }
  {
    SCOPED_TRACE("an install asked for undoes the opt-out");
    // An install the user asks for removes the opt-out and restores every written path.
    install(builtPackage());
    EXPECT_FALSE(present(optOut()));
    for (const fs::path& path : written()) EXPECT_TRUE(present(path)) << path;
  }
}

// After --uninstall-addon the set-up at login leaves the home as the user made it, whatever
// the desktop does with the autostart opt-out; an install the user asks for brings the add-on
// back and the login keeps it current again.
TEST_F(Setup, SetUpAtLoginLeavesAHomeTheUserTookTheAddOnOutOf) {
  // Written by the uninstall; while it exists, the login set-up installs nothing.
  const fs::path record = stateRoot() / FinderConversion::names::kUninstalled;
  install(builtPackage());
  ASSERT_EQ(run({host().string(), "--uninstall-addon"}).status, 0);
  EXPECT_EQ(readText(record), host::uninstalledRecordText());
  // Both the same version and a newer one are refused, so the record alone blocks the login, with
  // no help from the opt-out file.
  for (const fs::path& login : {builtPackage(), packageWithVersion("1.0.10")}) {
    SCOPED_TRACE(login.string());
    const RunResult result = setUpAtLogin(login);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    for (const fs::path& path : written()) EXPECT_FALSE(present(path)) << path;
  }

  // An install the user asks for deletes both the record and the opt-out, and the next login then
  // upgrades to 1.0.11 as usual.
  install(builtPackage());
  EXPECT_FALSE(present(record)) << "an install asked for clears the record";
  EXPECT_FALSE(present(optOut()));
  const RunResult newer = setUpAtLogin(packageWithVersion("1.0.11"));
  EXPECT_TRUE(newer.output.starts_with("Installed Tonebrook Quick Conversion 1.0.11 "))
      << newer.output << newer.errors;
}

// After the package is removed (here: the host bundle deleted), the home's client still reaches
// the home's provider; instead of the provider's bookmark error it says what is missing and
// takes the add-on out of the home, so no file manager offers it any longer.
TEST_F(Setup, AClientWhoseHostIsGoneSaysSoAndTakesTheAddOnOut) {
  install(builtPackage());
  startBus();
  // Taken before the deletion because fs::canonical needs the path to exist; the expected error
  // names this resolved path.
  const fs::path bundle = fs::canonical(hostBundle());
  fs::remove_all(hostBundle());
  const RunResult result = run({client().string(), "mp3", audioFile("tone.wav").string()}, 40);
  // The provider may not be running after the failure, so it is remembered only if a pid is found.
  if (const std::optional<int> pid = providerPid()) rememberProvider(*pid);
  // Exit status 1 with one line on stderr; the bundle path sits between typographic quotes U+201C
  // and U+201D.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "Tonebrook is no longer installed: \u201c" + bundle.string() +
                               "\u201d is gone. Its entries were removed from this home.\n");
  // The client removes every written path, yet leaves neither an opt-out nor an uninstalled
  // record, so a later package's login set-up installs again.
  for (const fs::path& path : written()) EXPECT_FALSE(present(path)) << path;
  EXPECT_FALSE(present(optOut())) << "a later package sets the home up again";
  EXPECT_FALSE(present(stateRoot() / FinderConversion::names::kUninstalled));
}

}  // namespace
}  // namespace e2e
