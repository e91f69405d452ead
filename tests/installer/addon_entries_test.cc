#include "installer/addon_entries.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "exchange/constants.h"
#include "exchange/formats.h"
#include "installer/dolphin_plugin.h"
#include "platform/core/error.h"
#include "platform/core/spawn.h"
#include "support/desktop_entry.h"
#include "support/test_support.h"
#include "tests/doubles/private_bus.h"

namespace {

namespace fs = std::filesystem;
using test_support::readText;
using test_support::TempDirectory;
using test_support::writeText;

// Every byte but "/", a line break and NUL can be in a home's name; these are the ones that
// each quoting scheme treats specially.
const char* const kAwkwardNames[] = {
    "space in it",
    "it's",
    "back\\slash",
    "\\s \\t \\n \\\\ \\'",
    "say \"hi\"",
    "$HOME `id`",
    "#hash",
    "50% %U %%",
    "tab\there",
    "trailing\\",
    "Caf\u00e9 \u00d1",
    ";&|*?<>(){}[]~!=",
};

fs::path makeExecutable(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  writeText(path, text);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// runProgram runs `arguments` to its end; its exit status.
int runProgram(std::vector<std::string> arguments, std::map<std::string, std::string> environment,
               std::vector<std::string> unset, const fs::path& directory) {
  platform::SpawnOptions options;
  options.arguments = std::move(arguments);
  options.environment = std::move(environment);
  options.unset = std::move(unset);
  options.workingDirectory = directory;
  return platform::ChildProcess::spawn(options).wait();
}

std::vector<std::string> nulSeparated(const std::string& text) {
  std::vector<std::string> words;
  for (std::size_t at = 0, end = 0; (end = text.find('\0', at)) != std::string::npos;
       at = end + 1) {
    words.push_back(text.substr(at, end - at));
  }
  return words;
}

// The bus daemon unescapes its key file (it ignores the whole file at an escape it does not
// know) and splits Exec like a shell; the program it starts must be the one named, whatever
// its path holds.
TEST(AddOnEntries, BusDaemonStartsTheProviderTheActivationFileNames) {
  const TempDirectory directory("activation-file");
  int number = 0;
  for (const char* name : kAwkwardNames) {
    SCOPED_TRACE(name);
    const fs::path root = directory / std::to_string(++number);
    const fs::path started = root / "started";
    const fs::path provider = makeExecutable(
        root / name / "TonebrookQuickConversion",
        "#!/bin/sh\nprintf '%s' \"$0\" > " + host::shellQuote(started.native()) + "\nexit 1\n");
    fs::create_directories(root / "services");
    writeText(root / "services/app.tonebrook.QuickConversion.service",
              host::activationFileText(provider));
    fs::create_directories(root / "bus");
    const platform::testing::PrivateBus bus(root / "bus", root / "services");

    const platform::testing::BusReply reply = platform::testing::callConvert(
        bus.address(), "app.tonebrook.QuickConversion", {}, "mp3", platform::Seconds(5));
    EXPECT_EQ(reply.errorName, "org.freedesktop.DBus.Error.Spawn.ChildExited")
        << reply.errorMessage;
    EXPECT_EQ(readText(started), provider.native());
  }
}

// The script as Nautilus runs it, with a recorder for a client: what the client is given.
TEST(AddOnEntries, NautilusScriptPassesTheExactURIsElseItsArguments) {
  const TempDirectory directory("nautilus-script");
  const fs::path recorded = directory / "recorded";
  const fs::path client = makeExecutable(
      directory / "it's a \"client\"",
      "#!/bin/sh\nprintf '%s\\0' \"$@\" > " + host::shellQuote(recorded.native()) + "\n");
  const fs::path script =
      makeExecutable(directory / "Convert to MP3", host::nautilusScriptText(client, "mp3"));
  writeText(directory / "glob bait.wav", "");  // what "*" would match if it were expanded

  struct Case {
    const char* name;
    std::optional<std::string> uris;  // NAUTILUS_SCRIPT_SELECTED_URIS
    std::vector<std::string> arguments;
    std::vector<std::string> files;  // what reaches the client after "--"
    std::map<std::string, std::string> environment = {};
  };
  const Case cases[] = {
      {"the URIs, not the mangled arguments",
       "file:///m/100%25%20x.wav\nfile:///m/-n.wav\n",
       {"100x.wav", "-n.wav"},
       {"file:///m/100%25%20x.wav", "file:///m/-n.wav"}},
      {"a URI stays one word: no splitting at blanks, no globbing",
       "file:///m/* a\tb $(x) `y` '\"?[g].wav\n",
       {"x"},
       {"file:///m/* a\tb $(x) `y` '\"?[g].wav"}},
      {"an IFS from the environment changes nothing",
       "file:///m/a:b.wav\nfile:///m/c.wav",
       {"x"},
       {"file:///m/a:b.wav", "file:///m/c.wav"},
       {{"IFS", ":/"}}},
      {"no URI list: the arguments",
       std::nullopt,
       {"-n.wav", "a\nb.wav", "*"},
       {"-n.wav", "a\nb.wav", "*"}},
      {"an empty URI list: the arguments", "", {"a b.wav"}, {"a b.wav"}},
      {"a remote file among them: the arguments",
       "file:///m/a.wav\nsftp://host/b.wav\n",
       {"a.wav", "/run/user/1/gvfs/sftp:host=host/b.wav"},
       {"a.wav", "/run/user/1/gvfs/sftp:host=host/b.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(recorded);
    std::vector<std::string> command{script.native()};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    std::map<std::string, std::string> environment = c.environment;
    if (c.uris) environment["NAUTILUS_SCRIPT_SELECTED_URIS"] = *c.uris;
    std::vector<std::string> unset;
    if (!c.uris) unset.emplace_back("NAUTILUS_SCRIPT_SELECTED_URIS");
    ASSERT_EQ(runProgram(command, environment, unset, directory.path()), 0);
    std::vector<std::string> expected{"--notify", "mp3", "--"};
    expected.insert(expected.end(), c.files.begin(), c.files.end());
    EXPECT_EQ(nulSeparated(readText(recorded)), expected);
  }
}

// Each action's Exec, read by the Desktop Entry rules with %U expanded, runs the client named
// with its format and the files after "--".
TEST(AddOnEntries, ServiceMenuActionsRunTheClientOnTheFilesForEachFormat) {
  for (const char* name : kAwkwardNames) {
    SCOPED_TRACE(name);
    const fs::path client = fs::path("/home") / name / ".local/bin/tonebrook-services";
    const std::string menu = host::serviceMenuText(client);
    EXPECT_EQ(test_support::keyFileValue(menu, "Desktop Entry", "MimeType"),
              "audio/*;video/*;inode/directory;");
    EXPECT_EQ(test_support::keyFileValue(menu, "Desktop Entry", "X-KDE-Submenu"), "Convert to");
    EXPECT_EQ(test_support::keyFileValue(menu, "Desktop Entry", "X-KDE-Protocols"), "file");
    for (const FinderConversion::Format& row : FinderConversion::kFormats) {
      const std::string_view format = row.name;
      std::string upper(format);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const std::string group = "Desktop Action convertTo" + upper;
      EXPECT_EQ(test_support::keyFileValue(menu, group, "Name"), upper);
      const std::optional<std::string> exec = test_support::keyFileValue(menu, group, "Exec");
      ASSERT_TRUE(exec) << group;
      EXPECT_EQ(test_support::execArguments(*exec, {"/m/a b.wav", "/m/-n.wav"}),
                (std::vector<std::string>{client.native(), "--notify", std::string(format), "--",
                                          "/m/a b.wav", "/m/-n.wav"}));
    }
  }
}

TEST(AddOnEntries, ApplicationEntryStartsTheConverterRoleOutOfMenus) {
  const fs::path host = "/opt/it's 50% \"$x\" \\/Tonebrook.app/Contents/MacOS/Tonebrook";
  const std::string entry = host::applicationEntryText(host);
  EXPECT_EQ(test_support::keyFileValue(entry, "Desktop Entry", "Name"), "Tonebrook");
  EXPECT_EQ(test_support::keyFileValue(entry, "Desktop Entry", "NoDisplay"), "true");
  EXPECT_EQ(test_support::keyFileValue(entry, "Desktop Entry", "TryExec"), host.native());
  EXPECT_EQ(test_support::execArguments(
                test_support::keyFileValue(entry, "Desktop Entry", "Exec").value_or(""), {}),
            (std::vector<std::string>{host.native(), "--finder-service"}));
}

TEST(AddOnEntries, PreferencesEntryOpensTheWindowFromTheMenu) {
  const fs::path host = "/opt/it's 50% \"$x\" \\/Tonebrook.app/Contents/MacOS/Tonebrook";
  const std::string entry = host::preferencesEntryText(host);
  EXPECT_EQ(test_support::keyFileValue(entry, "Desktop Entry", "Name"), "Tonebrook Preferences");
  EXPECT_EQ(test_support::keyFileValue(entry, "Desktop Entry", "NoDisplay"), std::nullopt);
  EXPECT_EQ(test_support::keyFileValue(entry, "Desktop Entry", "TryExec"), host.native());
  EXPECT_EQ(test_support::execArguments(
                test_support::keyFileValue(entry, "Desktop Entry", "Exec").value_or(""), {}),
            (std::vector<std::string>{host.native(), "--preferences"}));
}

// desktop-file-validate (desktop-file-utils) judges both desktop entries, with paths that
// need every kind of quoting.
TEST(AddOnEntries, DesktopEntriesAreValid) {
  const TempDirectory directory("desktop-entries");
  for (const char* name : kAwkwardNames) {
    SCOPED_TRACE(name);
    const fs::path home = fs::path("/home") / name;
    const std::pair<const char*, std::string> entries[] = {
        {"tonebrook-convert.desktop",
         host::serviceMenuText(home / ".local/bin/tonebrook-services")},
        {"tonebrook.desktop",
         host::applicationEntryText(home / "Tonebrook.app/Contents/MacOS/Tonebrook")},
        {"tonebrook-preferences.desktop",
         host::preferencesEntryText(home / "Tonebrook.app/Contents/MacOS/Tonebrook")},
    };
    for (const auto& [file, text] : entries) {
      writeText(directory / file, text);
      platform::SpawnOptions options;
      options.arguments = {"desktop-file-validate", (directory / file).native()};
      options.searchPath = true;
      options.output = platform::StreamTarget::toFile(directory / "report");
      options.errors = platform::StreamTarget::sameAsOutput();
      EXPECT_EQ(platform::ChildProcess::spawn(options).wait(), 0)
          << file << ":\n"
          << readText(directory / "report") << text;
    }
  }
}

class WriteEntries : public ::testing::Test {
 protected:
  // `nautilusExtension`, `dolphin`: where the package's Nautilus module and Dolphin plugins
  // would be, nothing there here, and no Dolphin: it is taken for the release's own (Qt 5).
  host::EntryLocations locations(const fs::path& home) const {
    return {.dataHome = home / ".local/share",
            .binDirectory = home / ".local/bin",
            .nautilusExtension = directory_ / "extensions-4/libtonebrook-nautilus.so",
            .dolphin = {.dolphin = {},
                        .kf5Plugin = directory_ / "qt5/kf5/kfileitemaction/tonebrook-dolphin.so",
                        .kf6Plugin = directory_ / "qt6/kf6/kfileitemaction/tonebrook-dolphin.so",
                        .packagedQtMajor = 5}};
  }
  void write(const fs::path& home, const fs::path& hostExecutable = "/opt/T.app/Tonebrook") {
    host::writeEntries(locations(home), home / "Library/Services/P", client_, hostExecutable);
  }

  TempDirectory directory_{"write-entries"};
  fs::path client_ = makeExecutable(directory_ / "client", "#!/bin/sh\n");
};

TEST_F(WriteEntries, HomesTheEntriesCannotNameAreRefusedBeforeAnythingIsWritten) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"home\xe9", host::kNotUtf8Sentence},
      {"home\nline", host::kLineBreakSentence},
  };
  for (const auto& [name, sentence] : cases) {
    SCOPED_TRACE(sentence);
    const fs::path home = directory_ / name;
    try {
      write(home);
      ADD_FAILURE() << "accepted";
    } catch (const platform::Error& error) {
      EXPECT_EQ(error.description(), sentence);
    }
    EXPECT_FALSE(fs::exists(home));
  }
}

// Scripts, the service menu and the client are executable, the activation file is not, and
// nothing temporary is left. (That each appears with its mode, never before a chmod, is the
// staged write's: tests/platform/core/files_test.cc.)
TEST_F(WriteEntries, EntriesHaveTheirModesAndNoTemporaryFileIsLeft) {
  const fs::path home = directory_ / "home";
  write(home);
  const host::EntryLocations where = locations(home);
  for (const fs::path& file :
       {where.serviceMenu(), where.nautilusScripts() / "Convert to MP3", where.client()}) {
    EXPECT_EQ(test_support::permissions(file), fs::perms(0755)) << file;
  }
  EXPECT_EQ(test_support::permissions(where.activationFile()), fs::perms(0644));
  EXPECT_EQ(readText(where.activationFile()),
            host::activationFileText(home / "Library/Services/P"));
  EXPECT_EQ(test_support::names(where.nautilusScripts()).size(), 5u) << "no temporary file";
}

// The home's entries that a menu of the package takes the place of: the Nautilus scripts where
// its Nautilus module is installed, the service menu where its Dolphin plugin is. Each file
// manager shows one "Convert to", never the package's beside the home's.
struct ReplacedEntry {
  const char* name;
  fs::path (*packaged)(const host::EntryLocations&);
  fs::path (host::EntryLocations::*entry)() const;
  fs::path (host::EntryLocations::*other)() const;  // the other file manager's, which stays
};
constexpr ReplacedEntry kReplacedEntries[] = {
    {"Nautilus module", [](const host::EntryLocations& at) { return at.nautilusExtension; },
     &host::EntryLocations::nautilusScripts, &host::EntryLocations::serviceMenu},
    {"Dolphin plugin", [](const host::EntryLocations& at) { return at.dolphin.kf5Plugin; },
     &host::EntryLocations::serviceMenu, &host::EntryLocations::nautilusScripts},
};

// With the package's menu installed an install writes no such entry, and an install over an
// earlier one removes it (the scripts with their folder); every other entry is written as
// before. So does the set-up at login in a home whose add-on is current (removeReplacedEntries),
// which otherwise touches nothing.
TEST_F(WriteEntries, PackagedMenusTakeTheHomesEntriesPlace) {
  for (const bool atLogin : {false, true}) {
    for (const ReplacedEntry& test : kReplacedEntries) {
      const std::string way = atLogin ? "set-up at login" : "install";
      SCOPED_TRACE(way + ", " + test.name);
      const fs::path home = directory_ / way / test.name;
      const host::EntryLocations where = locations(home);
      const fs::path packaged = test.packaged(where);
      write(home);
      ASSERT_TRUE(fs::exists((where.*test.entry)()));
      host::removeReplacedEntries(where);
      EXPECT_TRUE(fs::exists((where.*test.entry)())) << "removed without the package's menu";
      fs::create_directories(packaged.parent_path());
      writeText(packaged, "module");

      if (atLogin) {
        host::removeReplacedEntries(where);
      } else {
        write(home);
      }
      EXPECT_FALSE(fs::exists((where.*test.entry)()));
      for (const fs::path& file : {(where.*test.other)(), where.client(), where.activationFile()}) {
        EXPECT_TRUE(fs::exists(file)) << file;
      }
      fs::remove(packaged);
    }
  }
  // A fresh home with the package's menus installed never gets the entries, nor a folder made
  // for them, and the set-up at login makes no folder in a home without them.
  const fs::path fresh = directory_ / "fresh";
  const host::EntryLocations freshPlaces = locations(fresh);
  for (const ReplacedEntry& test : kReplacedEntries) {
    fs::create_directories(test.packaged(freshPlaces).parent_path());
    writeText(test.packaged(freshPlaces), "module");
  }
  host::removeLeftovers(freshPlaces);  // as an install does first
  write(fresh);
  for (const ReplacedEntry& test : kReplacedEntries) {
    EXPECT_FALSE(fs::exists((freshPlaces.*test.entry)())) << test.name;
    EXPECT_FALSE(fs::exists((freshPlaces.*test.entry)().parent_path())) << test.name;
  }
  const fs::path empty = directory_ / "empty";
  fs::create_directories(empty);
  host::removeReplacedEntries(locations(empty));
  EXPECT_TRUE(fs::is_empty(empty));
}

// The scripts go where the Nautilus module is installed, never a script of the user's beside
// them: a script folder the user added to stays, with only their script in it.
TEST_F(WriteEntries, NautilusModuleLeavesTheUsersScripts) {
  const fs::path home = directory_ / "home";
  const host::EntryLocations where = locations(home);
  const fs::path userScript = where.nautilusScripts().parent_path() / "Mine";
  write(home);
  writeText(userScript, "#!/bin/sh\n");
  ASSERT_EQ(test_support::names(where.nautilusScripts()).size(), 5u);
  fs::create_directories(where.nautilusExtension.parent_path());
  writeText(where.nautilusExtension, "module");

  write(home);
  EXPECT_FALSE(fs::exists(where.nautilusScripts()));
  EXPECT_TRUE(fs::exists(userScript));
  for (const fs::path& file : {where.serviceMenu(), where.client(), where.activationFile()}) {
    EXPECT_TRUE(fs::exists(file)) << file;
  }

  fs::remove(where.nautilusExtension);
  write(home);
  writeText(where.nautilusScripts() / "Other", "#!/bin/sh\n");
  writeText(where.nautilusExtension, "module");
  write(home);
  EXPECT_EQ(test_support::names(where.nautilusScripts()), std::set<std::string>{"Other"});
}

// The service menu is the home's exactly where the installed Dolphin loads no plugin of the
// package: a Qt 6 Dolphin (KF6) loads only the kf6 one, a Qt 5 Dolphin only the kf5 one, and a
// Dolphin that is not there is taken for the one of the package's release. The Dolphins are
// programs that need a Qt core library as Dolphin does (tests/installer/fixtures), read as the
// installer reads the installed one. Both at an install and at the set-up at login.
TEST_F(WriteEntries, ServiceMenuWhereTheInstalledDolphinLoadsNoPluginOfThePackage) {
  const fs::path qt5 = TONEBROOK_FAKE_DOLPHIN_QT5;
  const fs::path qt6 = TONEBROOK_FAKE_DOLPHIN_QT6;
  const fs::path script = makeExecutable(directory_ / "dolphin-script", "#!/bin/sh\n");
  enum Plugins { none, kf5, kf6, both };
  struct Case {
    const char* name;
    fs::path dolphin;
    int packagedQtMajor;
    Plugins plugins;
    bool serviceMenu;
  };
  const Case cases[] = {
      {"Debian 12 with its package", qt5, 5, kf5, false},
      {"Debian 12 without the package", qt5, 5, none, true},
      {"Debian 13 with its package", qt6, 6, kf6, false},
      {"Debian 13 without the package", qt6, 6, none, true},
      {"upgraded to Debian 13, Debian 12's package left", qt6, 5, kf5, true},
      {"KF6 plugin beside a Qt 5 Dolphin", qt5, 6, kf6, true},
      {"both plugins, Qt 6 Dolphin", qt6, 6, both, false},
      {"both plugins, Qt 5 Dolphin", qt5, 6, both, false},
      {"no Dolphin, the release's plugin", "", 6, kf6, false},
      {"no Dolphin, the other release's plugin", "", 6, kf5, true},
      {"a dolphin that is no program of Qt", script, 6, kf6, false},
      {"a dolphin that is no program of Qt, other plugin", script, 6, kf5, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path home = directory_ / test.name;
    host::EntryLocations where = locations(home);
    where.dolphin.dolphin = test.dolphin;
    where.dolphin.packagedQtMajor = test.packagedQtMajor;
    host::writeEntries(where, home / "Library/Services/P", client_, "/opt/T.app/Tonebrook");
    ASSERT_TRUE(fs::exists(where.serviceMenu()));
    for (const auto& [plugin, wanted] :
         {std::pair{where.dolphin.kf5Plugin, kf5}, std::pair{where.dolphin.kf6Plugin, kf6}}) {
      if (test.plugins == wanted || test.plugins == both) {
        fs::create_directories(plugin.parent_path());
        writeText(plugin, "plugin");
      }
    }
    host::removeReplacedEntries(where);
    EXPECT_EQ(fs::exists(where.serviceMenu()), test.serviceMenu) << "set-up at login";
    host::writeEntries(where, home / "Library/Services/P", client_, "/opt/T.app/Tonebrook");
    EXPECT_EQ(fs::exists(where.serviceMenu()), test.serviceMenu) << "install";
    fs::remove_all(directory_ / "qt5");
    fs::remove_all(directory_ / "qt6");
  }
}

// The Qt a program is built with, read from the libraries it needs: the stand-in Dolphins',
// the Dolphin installed here (the Qt this build's plugin is for: a build for the other would
// give the package a plugin its own release's Dolphin never loads), and nothing from files
// that are no Qt program.
TEST(DolphinQtVersion, IsReadFromTheLibrariesTheProgramNeeds) {
  EXPECT_EQ(host::qtMajorVersion(TONEBROOK_FAKE_DOLPHIN_QT5), 5);
  EXPECT_EQ(host::qtMajorVersion(TONEBROOK_FAKE_DOLPHIN_QT6), 6);
  TempDirectory directory("qt-version");
  std::string elf = readText(TONEBROOK_FAKE_DOLPHIN_QT6);
  writeText(directory.path() / "truncated", elf.substr(0, elf.size() / 2));
  writeText(directory.path() / "header only", elf.substr(0, 64));
  writeText(directory.path() / "script", "#!/bin/sh\nexec dolphin-qt6 \"$@\"\n");
  for (const fs::path& program : {fs::path("/proc/self/exe"), directory.path() / "truncated",
                                  directory.path() / "header only", directory.path() / "script",
                                  directory.path() / "missing", directory.path()}) {
    EXPECT_EQ(host::qtMajorVersion(program), std::nullopt) << program;
  }
  if (fs::exists("/usr/bin/dolphin")) {
    EXPECT_EQ(host::qtMajorVersion("/usr/bin/dolphin"), TONEBROOK_DOLPHIN_QT_MAJOR);
  }
}

// A killed installer leaves the temporary files of the client and the entries; the next one
// removes those, and only those.
TEST_F(WriteEntries, OnlyTheirOwnLeftoversAreRemoved) {
  const host::EntryLocations where = locations(directory_ / "home");
  const fs::path services = where.activationFile().parent_path();
  const fs::path menus = where.serviceMenu().parent_path();
  const fs::path scripts = where.nautilusScripts();
  const fs::path applications = where.applicationEntry().parent_path();
  for (const fs::path& folder : {where.binDirectory, services, menus, scripts, applications}) {
    fs::create_directories(folder);
  }
  const std::vector<fs::path> owned = {
      where.binDirectory / ".tonebrook-services.tmp-Ab12Cd",
      services / ".app.tonebrook.QuickConversion.service.tmp-Ab12Cd",
      scripts / ".Convert to MP3.tmp-Ab12Cd",
      menus / ".tonebrook-convert.desktop.tmp-Ab12Cd",
      applications / ".tonebrook.desktop.tmp-Ab12Cd",
      applications / ".tonebrook-preferences.desktop.tmp-Ab12Cd",
  };
  const std::vector<fs::path> others = {
      where.binDirectory / ".tonebrook-services.mine",
      services / ".org.example.Other.service.tmp-Ab12Cd",
      menus / ".other.desktop.tmp-Ab12Cd",
  };
  for (const fs::path& file : owned) writeText(file, "partial");
  for (const fs::path& file : others) writeText(file, "someone else's");

  host::removeLeftovers(where);
  for (const fs::path& file : owned) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& file : others) EXPECT_TRUE(fs::exists(file)) << file;
}

// The application entry is replaced only when the installer wrote it; one the user made under
// that name, or a link, is theirs. A host that no entry can name gets none, and the install
// goes on.
TEST_F(WriteEntries, ApplicationEntryReplacesOnlyItsOwn) {
  const std::string ours = host::applicationEntryText("/old/Tonebrook");
  const std::string theirs = "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> before;
    fs::path host;
    std::optional<std::string> after;  // nullopt: what `before` left
  };
  const Case cases[] = {
      {"none yet", [](const fs::path&) {}, "/opt/T/Tonebrook",
       host::applicationEntryText("/opt/T/Tonebrook")},
      {"ours", [&](const fs::path& entry) { writeText(entry, ours); }, "/opt/T/Tonebrook",
       host::applicationEntryText("/opt/T/Tonebrook")},
      {"the user's", [&](const fs::path& entry) { writeText(entry, theirs); }, "/opt/T/Tonebrook",
       std::nullopt},
      {"a link to ours",
       [&](const fs::path& entry) {
         writeText(entry.parent_path() / "elsewhere", ours);
         fs::create_symlink("elsewhere", entry);
       },
       "/opt/T/Tonebrook", std::nullopt},
      {"a host no entry can name", [&](const fs::path& entry) { writeText(entry, ours); },
       "/opt/T\xff/Tonebrook", std::nullopt},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = directory_ / std::to_string(++number);
    const fs::path entry = locations(home).applicationEntry();
    fs::create_directories(entry.parent_path());
    c.before(entry);
    const std::string before = fs::exists(entry) ? readText(entry) : "";
    write(home, c.host);
    EXPECT_EQ(readText(entry), c.after.value_or(before));
    EXPECT_EQ(fs::is_symlink(entry), std::string(c.name) == "a link to ours");
  }
}

// The preferences entry follows the same rule: written and replaced when it is the
// installer's, a user's own under that name kept.
TEST_F(WriteEntries, PreferencesEntryReplacesOnlyItsOwn) {
  const fs::path home = directory_ / "home";
  const fs::path entry = locations(home).preferencesEntry();
  write(home, "/old/Tonebrook");
  EXPECT_EQ(readText(entry), host::preferencesEntryText("/old/Tonebrook"));
  write(home, "/opt/T/Tonebrook");
  EXPECT_EQ(readText(entry), host::preferencesEntryText("/opt/T/Tonebrook"));
  const std::string theirs = "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n";
  writeText(entry, theirs);
  write(home, "/opt/T/Tonebrook");
  EXPECT_EQ(readText(entry), theirs);
}

}  // namespace
