// The look into selected folders, on real folders, with the desktop's own judgement of audio.
#include "services/selection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/client/desktop_files.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

class Selection : public ::testing::Test {
 protected:
  fs::path file(const fs::path& relative, std::string_view bytes = "RIFF....WAVEfmt ") {
    const fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path folder(const fs::path& relative) {
    fs::create_directories(dir_ / relative);
    return dir_ / relative;
  }
  // expand runs the client's expansion over `items` (paths below the test's folder).
  services::Selection expand(const std::vector<fs::path>& items) {
    std::vector<platform::Url> chosen;
    for (const fs::path& item : items) chosen.push_back(platform::Url::fromFilePath(dir_ / item));
    return services::expandSelection(chosen, platform::isAudioFile, platform::isOtherThanMedia);
  }
  std::vector<fs::path> relative(const services::Selection& selection) const {
    std::vector<fs::path> paths;
    for (const platform::Url& url : selection.files) {
      paths.push_back(url.filePath().value_or("?").lexically_relative(dir_.path()));
    }
    return paths;
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  test_support::TempDirectory dir_;
};

// One album as users keep it: what the desktop counts as audio (by name, or by content for a
// name without extension), in the order a file manager lists it (numbers as numbers), each
// subfolder's files in its place; the rest left out and counted. Names in one case, so that the
// order is the same in every collation.
TEST_F(Selection, FolderStandsForItsAudioFilesInNameOrder) {
  file("Album/track 10.flac");
  file("Album/track 2.mp3");
  file("Album/cover.jpg", "\xff\xd8\xff\xe0");
  file("Album/notes.txt", "liner notes");
  file("Album/album.m3u", "#EXTM3U\ntrack 2.mp3\n");
  file("Album/.hidden.wav");
  file("Album/.Trash/old.wav");
  file("Album/cd1/01 intro.ogg");
  file("Album/cd1/deeper/a.m4a");
  file("Album/b.wav");
  file("Album/no extension", "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0"sv);
  const services::Selection selection = expand({"Album"});
  EXPECT_EQ(
      relative(selection),
      (std::vector<fs::path>{"Album/b.wav", "Album/cd1/01 intro.ogg", "Album/cd1/deeper/a.m4a",
                             "Album/no extension", "Album/track 2.mp3", "Album/track 10.flac"}));
  EXPECT_EQ(selection.notAudio, 3U) << "cover, notes and the playlist";
  EXPECT_EQ(services::leftOutSentence(selection),
            "Tonebrook leaves out 3 items that are not audio files.");
}

// Links: a link to a file counts as that file, listed once; a link to a folder inside is not
// followed (it could lead back up and round); a chosen link to a folder is the user's own
// choice and is followed; a dangling link is left out.
TEST_F(Selection, LinksAreFollowedToFilesOnlyAndNothingIsListedTwice) {
  const fs::path album = folder("Album");
  file("Album/a.wav");
  fs::create_symlink(album / "a.wav", album / "link to a.wav");
  file("Elsewhere/z.wav");
  fs::create_symlink(dir() / "Elsewhere/z.wav", album / "z link.wav");
  fs::create_symlink(album, album / "Loop");
  fs::create_symlink(dir() / "Elsewhere", album / "Other");
  fs::create_symlink(album / "gone.wav", album / "dangling.wav");
  fs::create_symlink(album, dir() / "Album link");

  const struct {
    const char* name;
    std::vector<fs::path> chosen;
    std::vector<fs::path> files;
    std::size_t notAudio;
    std::size_t linkedFolders;
  } cases[] = {
      {"the folder", {"Album"}, {"Album/a.wav", "Album/z link.wav"}, 1, 2},
      {"a chosen link to the folder",
       {"Album link"},
       {"Album link/a.wav", "Album link/z link.wav"},
       1,
       2},
      {"the folder twice", {"Album", "Album link"}, {"Album/a.wav", "Album/z link.wav"}, 2, 4},
      {"a file chosen beside its folder is sent as chosen, the folder's copy left out",
       {"Album", "Elsewhere/z.wav"},
       {"Album/a.wav", "Elsewhere/z.wav"},
       1,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const services::Selection selection = expand(c.chosen);
    EXPECT_EQ(relative(selection), c.files);
    EXPECT_EQ(selection.notAudio, c.notAudio);
    EXPECT_EQ(selection.linkedFolders, c.linkedFolders);
  }
}

// What is chosen on its own is sent as chosen, audio, video or what cannot be judged: the
// converter judges each file and says why one cannot be converted. What the desktop takes for
// something else (a text file, a picture) is left out before anything is sent and named once,
// never as a failure. Only folders are looked into.
TEST_F(Selection, ChosenItemsAreSentAsChosenAndOnlyAnEmptyResultIsEmpty) {
  file("notes.txt", "text");
  file("cover.jpg", "\xff\xd8\xff\xe0");
  file("todo.txt", "text");
  file("lyrics.txt", "text");
  file("song.wav");
  file("clip.mp4",
       "\0\0\0\x18"
       "ftypmp42"sv);
  file("renamed.wav", "a text file renamed");
  folder("Empty/Deeper");
  file("Texts/readme.txt", "text");
  file("Texts/.hidden.wav");
  const struct {
    const char* name;
    std::vector<fs::path> chosen;
    std::vector<fs::path> files;
    std::optional<std::string> leftOut;
    std::optional<std::string> notMedia;
  } cases[] = {
      {"a text file beside a WAV",
       {"song.wav", "notes.txt"},
       {"song.wav"},
       std::nullopt,
       "notes.txt is not audio and was left out"},
      {"a text file alone",
       {"notes.txt"},
       {},
       std::nullopt,
       "notes.txt is not audio and was left out"},
      {"two",
       {"notes.txt", "song.wav", "cover.jpg"},
       {"song.wav"},
       std::nullopt,
       "notes.txt and cover.jpg are not audio and were left out"},
      {"more than three named",
       {"notes.txt", "cover.jpg", "todo.txt", "lyrics.txt", "Texts/readme.txt", "song.wav"},
       {"song.wav"},
       std::nullopt,
       "notes.txt, cover.jpg, todo.txt and 2 other files are not audio and were left out"},
      {"a video, whose sound converts", {"clip.mp4"}, {"clip.mp4"}, std::nullopt, std::nullopt},
      {"a text file named as audio: the converter says why",
       {"renamed.wav"},
       {"renamed.wav"},
       std::nullopt,
       std::nullopt},
      {"a missing file chosen", {"gone.wav"}, {"gone.wav"}, std::nullopt, std::nullopt},
      {"a hidden file chosen",
       {"Texts/.hidden.wav"},
       {"Texts/.hidden.wav"},
       std::nullopt,
       std::nullopt},
      {"a chosen file, the same again",
       {"song.wav", "song.wav"},
       {"song.wav", "song.wav"},
       std::nullopt,
       std::nullopt},
      {"an empty folder", {"Empty"}, {}, std::nullopt, std::nullopt},
      {"a folder of text",
       {"Texts"},
       {},
       "Tonebrook leaves out 1 item that is not an audio file.",
       std::nullopt},
      {"a folder of text beside a song",
       {"Texts", "song.wav"},
       {"song.wav"},
       "Tonebrook leaves out 1 item that is not an audio file.",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const services::Selection selection = expand(c.chosen);
    EXPECT_EQ(relative(selection), c.files);
    EXPECT_EQ(services::leftOutSentence(selection), c.leftOut);
    EXPECT_EQ(services::notMediaSentence(selection), c.notMedia);
  }
}

TEST_F(Selection, AFolderThatCannotBeListedIsCountedAndTheRestGoes) {
  file("Album/a.wav");
  file("Album/Locked/b.wav");
  fs::permissions(dir() / "Album/Locked", fs::perms::none);
  if (::access((dir() / "Album/Locked").c_str(), R_OK) == 0) {
    fs::permissions(dir() / "Album/Locked", fs::perms::owner_all);
    GTEST_SKIP() << "this account reads folders whatever their mode";
  }
  const services::Selection selection = expand({"Album"});
  fs::permissions(dir() / "Album/Locked", fs::perms::owner_all);
  EXPECT_EQ(relative(selection), (std::vector<fs::path>{"Album/a.wav"}));
  EXPECT_EQ(services::leftOutSentence(selection), "Tonebrook leaves out 1 folder it cannot read.");
}

TEST(LeftOutSentence, NamesEachKindOnceInOneSentence) {
  const struct {
    const char* name;
    services::Selection selection;
    std::optional<std::string> sentence;
  } cases[] = {
      {"nothing", {}, std::nullopt},
      {"one of each",
       {{}, 1, 1, 1},
       "Tonebrook leaves out 1 item that is not an audio file, 1 link to a folder and 1 folder it "
       "cannot read."},
      {"links only", {{}, 0, 2, 0}, "Tonebrook leaves out 2 links to folders."},
      {"items and folders",
       {{}, 40, 0, 3},
       "Tonebrook leaves out 40 items that are not audio files and 3 folders it cannot read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(services::leftOutSentence(c.selection), c.sentence);
  }
}

}  // namespace
