// A music library converted on the road a user takes (client -> provider -> host -> ffmpeg), told
// through the stand-in notification server: a chosen folder's tree kept under the output place
// with its covers, a second run converting nothing, a third only what is new; and video files.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/files.h"
#include "support/test_support.h"
#include "tests/doubles/desktop_services_stand_in.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/host/media_files.h"

namespace e2e {
namespace {

using platform::testing::DesktopServicesStandIn;
using platform::testing::ReceivedNotification;

class Library : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (!host_test::mediaToolsAvailable()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    install(builtPackage());
    startBus();
    desktop_.emplace(busAddress(), std::vector<std::string>{"actions", "body"});
  }
  void TearDown() override {
    if (const std::optional<int> pid = providerPid()) rememberProvider(*pid);
    desktop_.reset();
    EndToEnd::TearDown();
  }

  fs::path music() const { return home() / "Music"; }
  fs::path converted() const { return home() / "Converted"; }

  // media makes `file` with ffmpeg from `arguments` (its inputs and options).
  static void media(const fs::path& file, std::vector<std::string> arguments) {
    fs::create_directories(file.parent_path());
    arguments.push_back(file.string());
    ASSERT_TRUE(host_test::makeMedia(arguments)) << file;
  }
  static void flac(const fs::path& file) {
    media(file, {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-metadata",
                 "title=" + file.stem().string()});
  }
  // album makes <lib>/Artist/Album with two FLACs and a cover, as a library keeps them.
  static void album(const fs::path& lib) {
    flac(lib / "Artist/Album/01 One.flac");
    flac(lib / "Artist/Album/02 Two.flac");
    media(lib / "Artist/Album/Cover.JPG",
          {"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1"});
  }
  void settings(const std::string& text) {
    fs::create_directories(home() / ".config/tonebrook");
    test_support::writeText(home() / ".config/tonebrook/settings.ini", text);
  }
  std::string folderMode() const {
    return "[output]\nlocation=folder\nfolder=" + converted().string() + "\n";
  }

  // convert runs the client on `chosen` and gives the notification the request ended with.
  ReceivedNotification convert(const std::vector<fs::path>& chosen,
                               const std::string& accepted = "") {
    std::vector<std::string> arguments{client().string(), "mp3"};
    for (const fs::path& item : chosen) arguments.push_back(item.string());
    const RunResult call = run(arguments, 40);
    EXPECT_EQ(call.status, 0) << call.errors;
    if (!accepted.empty()) {
      EXPECT_TRUE(call.output.starts_with(accepted)) << call.output;
    }
    if (const std::optional<int> pid = providerPid()) rememberProvider(*pid);
    const std::size_t count = ++told_;
    std::optional<ReceivedNotification> outcome;
    EXPECT_TRUE(waitFor(
        [&] {
          std::vector<ReceivedNotification> ends;
          for (const ReceivedNotification& received : desktop_->notifications()) {
            if (received.actions != std::vector<std::string>{"cancel", "Cancel"}) {
              ends.push_back(received);
            }
          }
          if (ends.size() >= count) outcome = ends[count - 1];
          return outcome.has_value();
        },
        40));
    return outcome.value_or(ReceivedNotification{});
  }

  // tree: every file below `folder`, relative to it, with its modification time.
  static std::map<std::string, fs::file_time_type> tree(const fs::path& folder) {
    std::map<std::string, fs::file_time_type> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) {
        files[entry.path().lexically_relative(folder).string()] = entry.last_write_time();
      }
    }
    return files;
  }
  static std::set<std::string> names(const std::map<std::string, fs::file_time_type>& files) {
    std::set<std::string> listed;
    for (const auto& [name, time] : files) listed.insert(name);
    return listed;
  }

  std::optional<DesktopServicesStandIn> desktop_;
  std::size_t told_ = 0;
};

// In both modes that have an output place, the chosen folder's tree is made again there, rooted
// at its name, with its cover; converting it again makes nothing and says why, and the walk
// never takes the outputs (in subfolder mode inside the library) for new inputs.
TEST_F(Library, AFolderKeepsItsTreeAndCoverAndIsNotConvertedTwice) {
  const struct {
    const char* name;
    fs::path lib;
    std::string settings;
    fs::path root;         // where Lib's tree is made
    std::string accepted;  // what the client says
  } cases[] = {
      {"one folder", music() / "first" / "Lib", folderMode(), converted() / "Lib",
       "Tonebrook is converting 2 files to MP3; the outputs go in " + converted().string() + ".\n"},
      {"a subfolder", music() / "second" / "Lib", "[output]\nlocation=subfolder\n",
       music() / "second" / "Lib" / "Converted",
       "Tonebrook is converting 2 files to MP3; the outputs go in a \u201cConverted\u201d folder "
       "in the chosen folder, in its tree.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    album(c.lib);
    settings(c.settings);
    const ReceivedNotification first = convert({c.lib}, c.accepted);
    EXPECT_EQ(first.summary, "Converted to MP3");
    EXPECT_EQ(first.body, "Tonebrook converted 2 files.");
    const auto made = tree(c.root);
    EXPECT_EQ(names(made),
              (std::set<std::string>{"Artist/Album/01 One.mp3", "Artist/Album/02 Two.mp3",
                                     "Artist/Album/Cover.JPG"}));
    EXPECT_EQ(test_support::readText(c.root / "Artist/Album/Cover.JPG"),
              test_support::readText(c.lib / "Artist/Album/Cover.JPG"));
    EXPECT_EQ(host_test::songTags(host_test::probed(c.root / "Artist/Album/01 One.mp3"))["title"],
              "01 One");

    const ReceivedNotification again = convert({c.lib}, c.accepted);
    EXPECT_EQ(again.summary, "Nothing to convert to MP3");
    EXPECT_EQ(again.body,
              "\u201c01 One.flac\u201d: already converted\n"
              "\u201c02 Two.flac\u201d: already converted");
    EXPECT_EQ(tree(c.root), made) << "nothing written again";
  }
}

// A file added to a converted library is the only one converted next time; with
// `existing = number` every file converts again beside its earlier output, and the cover is not
// copied twice. Files chosen on their own still go straight into the folder.
TEST_F(Library, OnlyNewFilesConvertAndNumberConvertsAgain) {
  const fs::path lib = music() / "Lib";
  album(lib);
  settings(folderMode());
  EXPECT_EQ(convert({lib}).body, "Tonebrook converted 2 files.");
  flac(lib / "Artist/Album/03 Three.flac");

  const ReceivedNotification added = convert({lib});
  EXPECT_EQ(added.summary, "Converted to MP3");
  EXPECT_EQ(added.body,
            "Tonebrook converted 1 file.\n"
            "\u201c01 One.flac\u201d: already converted\n"
            "\u201c02 Two.flac\u201d: already converted");

  settings(folderMode() + "existing=number\n");
  EXPECT_EQ(convert({lib}).body, "Tonebrook converted 3 files.");
  EXPECT_EQ(
      names(tree(converted())),
      (std::set<std::string>{"Lib/Artist/Album/01 One.mp3", "Lib/Artist/Album/01 One 2.mp3",
                             "Lib/Artist/Album/02 Two.mp3", "Lib/Artist/Album/02 Two 2.mp3",
                             "Lib/Artist/Album/03 Three.mp3", "Lib/Artist/Album/03 Three 2.mp3",
                             "Lib/Artist/Album/Cover.JPG"}));

  const fs::path single = music() / "single.flac";
  flac(single);
  EXPECT_EQ(convert({single}).body, "Tonebrook converted 1 file.");
  EXPECT_TRUE(fs::is_regular_file(converted() / "single.mp3")) << "a chosen file goes flat";
}

// What goes wrong in libraries: an output folder inside the chosen folder (its outputs are never
// taken for inputs), two files with one output name (both convert, the second numbered), a cover
// that is a link (not followed) and one too large to be a cover (not copied).
TEST_F(Library, OutputsInsideTheFolderTwoFilesOfOneNameAndOddCovers) {
  const fs::path lib = music() / "Lib";
  const fs::path album = lib / "A";
  flac(album / "01 One.flac");
  media(album / "01 One.wav", {"-f", "lavfi", "-i", "sine=duration=0.5"});
  media(album / "cover.jpg", {"-f", "lavfi", "-i", "color=c=blue:s=16x16", "-frames:v", "1"});
  fs::create_symlink(album / "cover.jpg", album / "folder.jpg");
  test_support::writeText(album / "front.png", "");
  fs::resize_file(album / "front.png", 21U * 1024U * 1024U);
  settings("[output]\nlocation=folder\nfolder=" + (lib / "Out").string() + "\n");

  const ReceivedNotification first = convert({lib}, "Tonebrook is converting 2 files to MP3");
  EXPECT_EQ(first.body, "Tonebrook converted 2 files.");
  EXPECT_EQ(names(tree(lib / "Out")),
            (std::set<std::string>{"Lib/A/01 One.mp3", "Lib/A/01 One 2.mp3", "Lib/A/cover.jpg"}));

  const ReceivedNotification again = convert({lib}, "Tonebrook is converting 2 files to MP3");
  EXPECT_EQ(again.summary, "Nothing to convert to MP3");
}

// A video's sound converts and its pictures are never taken for a cover; a video without sound
// is said to have none.
TEST_F(Library, AVideosSoundConvertsAndOneWithoutSoundSaysSo) {
  const fs::path withSound = music() / "talk.mp4";
  const fs::path silent = music() / "clip.mp4";
  media(withSound, {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-f", "lavfi",
                    "-i", "sine=duration=1", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"});
  media(silent, {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-c:v", "mpeg4"});
  const ReceivedNotification outcome = convert({withSound, silent});
  EXPECT_EQ(outcome.summary, "Converted 1 of 2 files to MP3");
  EXPECT_EQ(outcome.body, "\u201cclip.mp4\u201d has no sound");
  const nlohmann::json streams = host_test::probed(music() / "talk.mp3")["streams"];
  ASSERT_EQ(streams.size(), 1U) << "no video frame as a cover";
  EXPECT_EQ(streams[0]["codec_type"], "audio");
  EXPECT_FALSE(fs::exists(music() / "clip.mp3"));
}

}  // namespace
}  // namespace e2e
