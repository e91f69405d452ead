// The menu code every file manager's module shares: which selections get "Convert to", where
// the client is found, and the call an item makes, run for real with a recording client.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "filemanagers/menu/client_launch.h"
#include "filemanagers/menu/selection.h"
#include "support/temp_directory.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using filemanagers::SelectedItem;
using test_support::TempDirectory;

// Builds a local item; remote items appear below written out in full with no path, since this
// helper always sets one.
SelectedItem local(const char* mime, const char* path, bool folder = false) {
  return {.mimeType = mime, .folder = folder, .path = path};
}

// The cases show that the MIME type or the folder flag decides, never the name: "/m/audio.wav"
// typed text/plain gets nothing. Once offered, every local item goes on in selection order, text
// included, and items without a path are dropped; a selection left with no local path expects
// nullopt.
TEST(MenuSelection, OfferedOnAudioVideoOrFoldersWithEveryLocalItemPassedOn) {
  struct Case {
    const char* name;
    std::vector<SelectedItem> items;
    std::optional<std::vector<std::string>> paths;
  };
  const std::vector<Case> cases = {
      {"a WAV", {local("audio/x-wav", "/m/a.wav")}, {{"/m/a.wav"}}},
      {"any audio type", {local("audio/x-vorbis+ogg", "/m/b.ogg")}, {{"/m/b.ogg"}}},
      {"a folder by its flag", {local("application/octet-stream", "/m/A", true)}, {{"/m/A"}}},
      {"a folder by its type", {local("inode/directory", "/m/A")}, {{"/m/A"}}},
      {"a text file", {local("text/plain", "/m/n.txt")}, std::nullopt},
      {"a video, whose sound the client converts",
       {local("video/mp4", "/m/v.mp4")},
       {{"/m/v.mp4"}}},
      {"a video beside a text file",
       {local("video/x-matroska", "/m/v.mkv"), local("text/plain", "/m/n.txt")},
       {{"/m/v.mkv", "/m/n.txt"}}},
      {"an empty type", {local("", "/m/x")}, std::nullopt},
      {"nothing", {}, std::nullopt},
      {"text beside audio, in selection order",
       {local("text/plain", "/m/n.txt"), local("audio/mpeg", "/m/s.mp3")},
       {{"/m/n.txt", "/m/s.mp3"}}},
      {"remote audio only",
       {{.mimeType = "audio/mpeg", .folder = false, .path = std::nullopt}},
       std::nullopt},
      {"remote items left out",
       {{.mimeType = "audio/mpeg", .folder = false, .path = std::nullopt},
        local("audio/flac", "/m/c.flac")},
       {{"/m/c.flac"}}},
      {"the audio-looking name of a text file",
       {local("text/plain", "/m/audio.wav")},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // The trace names the failing case, so one loop checks every case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filemanagers::conversionPaths(c.items), c.paths);
  }
}

class ClientPlaces : public ::testing::Test {
 protected:
  // Writes a bare shell script under the client's name into `folder`, mode 0755 unless the caller
  // passes other bits, and returns its path.
  fs::path clientIn(const fs::path& folder, fs::perms perms = fs::perms(0755)) {
    fs::create_directories(folder);
    const fs::path client = folder / filemanagers::kClientName;
    test_support::writeText(client, "#!/bin/sh\n");
    fs::permissions(client, perms);
    return client;
  }

  TempDirectory directory_{"client-places"};
};

// PATH first (absolute entries only, executable files only), then the home's copy, then the
// package's.
TEST_F(ClientPlaces, FirstExecutableClientAlongPathThenHomeThenPackage) {
  const fs::path d = directory_.path();
  const fs::path onPath = clientIn(d / "path");
  // Mode 0644 leaves this copy unable to run, so a PATH entry naming its folder must be passed
  // over.
  const fs::path notExecutable = clientIn(d / "plain", fs::perms(0644));
  const fs::path home = clientIn(d / "home/.local/bin");
  const fs::path packaged = clientIn(d / "usr/bin");
  // A directory under d/dir, which the second case puts on PATH and expects to be skipped.
  fs::create_directories(d / "dir/tonebrook-services");
  const std::string path = onPath.parent_path().native();
  struct Case {
    const char* name;
    filemanagers::ClientPlaces places;
    std::optional<fs::path> found;
  };
  // "::path" adds an empty and a relative entry, both to be skipped; an empty PATH string sends
  // the search straight to the home's .local/bin and then the package folder.
  const Case cases[] = {
      {"on PATH", {"/nowhere:" + path, d / "home", packaged}, onPath},
      {"a file that cannot run, a folder and relative entries are passed over",
       {notExecutable.parent_path().native() + ":" + (d / "dir").native() + "::path", d / "home",
        packaged},
       home},
      {"the home's", {"/nowhere", d / "home", packaged}, home},
      {"the package's", {"", d / "nohome", packaged}, packaged},
      {"none", {"", d / "nohome", d / "usr/none"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filemanagers::findClient(c.places), c.found);
  }
}

// An item runs the client with its format and the paths after "--", in the background: the
// call returns while the client still sleeps, before it has written what it got.
TEST_F(ClientPlaces, LaunchRunsTheClientOnThePathsWithoutWaiting) {
  const fs::path log = directory_.path() / "arguments";
  const fs::path client = directory_.path() / "bin" / filemanagers::kClientName;
  fs::create_directories(client.parent_path());
  // The script sleeps 2 s, writes its arguments one per line to a .tmp file and renames it onto
  // the log, so the log appears whole or not at all.
  test_support::writeText(client, "#!/bin/sh\nsleep 2\nprintf '%s\\n' \"$@\" > '" + log.native() +
                                      ".tmp'\nmv '" + log.native() + ".tmp' '" + log.native() +
                                      "'\n");
  fs::permissions(client, fs::perms(0755));
  // Only a PATH is given, so the client can be found nowhere else.
  const filemanagers::ClientPlaces places{client.parent_path().native(), "", ""};
  // A leading "-", a space and "$(x)" check that each path reaches the client as one literal
  // argument.
  const std::vector<std::string> paths = {"/m/-n.wav", "/m/a b", "/m/$(x)"};

  ASSERT_TRUE(filemanagers::launchClient(places, "mp3", paths));
  // The client is still sleeping, so a log here would mean launchClient waited for it.
  EXPECT_FALSE(fs::exists(log)) << "the launch waited for the client";
  // Polls for up to 200 × 50 ms = 10 s.
  for (int i = 0; i < 200 && !fs::exists(log); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(test_support::readText(log), "--notify\nmp3\n--\n/m/-n.wav\n/m/a b\n/m/$(x)\n");
  // No PATH, no home and a package folder without the client: the launch reports failure.
  EXPECT_FALSE(filemanagers::launchClient({"", "", directory_.path() / "none"}, "mp3", paths));
}

}  // namespace
