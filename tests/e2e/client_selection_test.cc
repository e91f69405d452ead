// The Services client with the real provider and host on a private bus: folders and large
// selections, what it prints, and --wait's outcome.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "exchange/constants.h"
#include "exchange/record_files.h"
#include "exchange/records.h"
#include "support/test_support.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/host/wav.h"

namespace e2e {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class ClientSelection : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    install(builtPackage());
  }
  void TearDown() override {
    if (const std::optional<int> pid = providerPid()) rememberProvider(*pid);
    if (savedPath_) ::setenv("PATH", savedPath_->c_str(), 1);
    EndToEnd::TearDown();
  }
  // useFakeConverter puts an ffmpeg first on the PATH of the bus (and so of the provider and
  // host it starts) that writes a few bytes as its output at once: a count test need not wait
  // for real encoding. Before startBus.
  void useFakeConverter() {
    const fs::path bin = directory() / "fake-bin";
    fs::create_directories(bin);
    std::ofstream(bin / "ffmpeg") << "#!/bin/sh\nfor last; do :; done\nprintf converted > "
                                     "\"${last#file:}\"\n";
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): one thread
    savedPath_ = path ? path : "/usr/bin:/bin";
    ::setenv("PATH", (bin.string() + ":" + *savedPath_).c_str(), 1);
  }
  fs::path music() const { return home() / "Music"; }
  fs::path wav(const fs::path& relative) {
    fs::create_directories((music() / relative).parent_path());
    host_test::writeSilentWav(music() / relative);
    return music() / relative;
  }
  fs::path text(const fs::path& relative) {
    fs::create_directories((music() / relative).parent_path());
    std::ofstream(music() / relative) << "not audio at all\n";
    return music() / relative;
  }
  RunResult client(std::vector<std::string> arguments, double timeout = 60) {
    arguments.insert(arguments.begin(), EndToEnd::client().string());
    return run(arguments, timeout);
  }

  // library makes `artists` x `albums` folders of `tracks` files each, with a text file and a
  // hidden file beside the tracks; the outputs that converting them to MP3 gives.
  std::set<std::string> library(int artists, int albums, int tracks) {
    std::set<std::string> outputs;
    for (int artist = 0; artist < artists; ++artist) {
      for (int album = 0; album < albums; ++album) {
        const fs::path folder = fs::path("Library") / ("artist " + std::to_string(artist)) /
                                ("album " + std::to_string(album));
        fs::create_directories(music() / folder);
        for (int track = 0; track < tracks; ++track) {
          const fs::path input = folder / ("track " + std::to_string(track) + ".wav");
          std::ofstream(music() / input) << "RIFF";
          outputs.insert((music() / input).replace_extension(".mp3").string());
        }
        text(folder / "cover.txt");
        std::ofstream(music() / folder / ".hidden.wav") << "RIFF";
      }
    }
    return outputs;
  }

 private:
  std::optional<std::string> savedPath_;
};

// 1,000 files in 100 album folders, each with a text file and a hidden file: every audio file
// is sent once, in requests of at most 16. The converter takes about 0.1 s a file whatever the
// encoder, so the test reads the requests as they pass through the queue (each stays there until
// its conversion has ended) instead of waiting for 1,000 conversions.
TEST_F(ClientSelection, AThousandFilesAcrossNestedFoldersAreEachSentOnce) {
  useFakeConverter();
  startBus();
  std::set<std::string> expected;
  for (const std::string& output : library(10, 10, 10)) {
    expected.insert(fs::path(output).replace_extension(".wav").string());
  }
  std::atomic<bool> done{false};
  std::map<std::string, std::vector<std::string>> requests;  // identifier -> inputs
  std::thread reader([&] {
    const fs::path queue = stateRoot() / FinderConversion::names::kRequests;
    while (!done) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(queue, error)) {
        const std::string name = entry.path().filename().string();
        const std::string id = name.size() > 41 ? name.substr(name.size() - 41, 36) : "";
        if (!name.ends_with(".json") || id.empty() || requests.contains(id)) continue;
        if (auto request = FinderConversion::tryRead<FinderConversion::Request>(entry.path())) {
          for (const auto& input : request->inputs) {
            requests[id].push_back(input.url.filePath().value_or("").string());
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const RunResult result = client({"mp3", (music() / "Library").string()}, 110);
  done = true;
  reader.join();
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output,
            "Tonebrook is converting 1000 files to MP3; each output goes beside its input.\n");
  EXPECT_EQ(result.errors, "Tonebrook leaves out 100 items that are not audio files.\n");
  std::multiset<std::string> sent;
  std::size_t largest = 0;
  for (const auto& [id, inputs] : requests) {
    sent.insert(inputs.begin(), inputs.end());
    largest = std::max(largest, inputs.size());
  }
  EXPECT_EQ(requests.size(), 63U);
  EXPECT_EQ(largest, 16U);
  EXPECT_EQ(sent.size(), 1000U);
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()), expected);
}

// 40 files in 4 folders go in three requests; --wait follows all three and prints every output
// once, in the order of the files.
TEST_F(ClientSelection, WaitFollowsEveryRequestOfALargeSelection) {
  useFakeConverter();
  startBus();
  const std::set<std::string> expected = library(2, 2, 10);
  const RunResult result = client({"--wait", "mp3", (music() / "Library").string()}, 60);
  EXPECT_EQ(result.status, 0) << result.errors;
  const std::vector<std::string> outputs = linesOf(result.output);
  EXPECT_EQ(outputs.size(), 40U);
  EXPECT_EQ(std::set<std::string>(outputs.begin(), outputs.end()), expected);
  EXPECT_TRUE(std::is_sorted(outputs.begin(), outputs.end())) << "in the order of the files";
  std::size_t written = 0;
  for (const auto& entry : fs::recursive_directory_iterator(music() / "Library")) {
    if (entry.path().extension() == ".mp3") ++written;
  }
  EXPECT_EQ(written, 40U) << "each converted once";
  EXPECT_EQ(result.errors,
            "Tonebrook leaves out 4 items that are not audio files.\n"
            "Tonebrook is converting 40 files to MP3; each output goes beside its input.\n");
}

// Real ffmpeg: a folder (nested, with a text file, a hidden file and a name holding an ESC
// sequence), a text file chosen beside a WAV, and a file chosen on its own that is named as
// audio and is not. Without --wait the client
// says what it accepted; with it, each output or failure, and status 1 unless all converted.
TEST_F(ClientSelection, WaitPrintsEachOutcomeSafelyAndSucceedsOnlyWhenAllConverted) {
  startBus();
  wav("Album/a.wav");
  wav("Album/disc 2/b.wav");
  wav("Album/c\x1b[31m.wav");
  text("Album/notes.txt");
  wav("Album/.hidden.wav");
  const fs::path notAudio = text("notes.wav");
  text("Texts/readme.txt");
  wav("Single/one.wav");
  const std::string album = (music() / "Album").string();

  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> output;
    std::string errors;
  } cases[] = {
      {"no audio anywhere",
       {"--wait", "mp3", (music() / "Texts").string()},
       1,
       {},
       "There are no audio files in this selection.\n"},
      {"accepted, without waiting",
       {"ogg", (music() / "Single").string()},
       0,
       {"Tonebrook is converting 1 file to OGG; the output goes beside its input."},
       ""},
      {"every file converted",
       {"--wait", "mp3", (music() / "Single" / "one.wav").string()},
       0,
       {(music() / "Single" / "one.mp3").string()},
       "Tonebrook is converting 1 file to MP3; the output goes beside its input.\n"},
      {"a WAV with a text file chosen beside it: left out, said once, no failure",
       {"--wait", "aac", "--", (music() / "Single" / "one.wav").string(),
        (music() / "Album" / "notes.txt").string()},
       0,
       {(music() / "Single" / "one.m4a").string()},
       "notes.txt is not audio and was left out\n"
       "Tonebrook is converting 1 file to AAC; the output goes beside its input.\n"},
      {"a folder and a file named as audio that is not",
       {"--wait", "flac", "--", album, notAudio.string()},
       1,
       {album + "/a.flac", album + "/c\\x1b[31m.flac", album + "/disc 2/b.flac"},
       "Tonebrook leaves out 1 item that is not an audio file.\n"
       "Tonebrook is converting 4 files to FLAC; each output goes beside its input.\n"
       "Tonebrook could not convert \u201c" +
           notAudio.string() +
           "\u201d.\n"
           "Tonebrook's notification and its log (journalctl --user -t Tonebrook) say why.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = client(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_EQ(linesOf(result.output), c.output);
    EXPECT_EQ(result.errors, c.errors);
    for (char byte : result.output + result.errors) EXPECT_NE(byte, '\x1b');
  }
  EXPECT_TRUE(fs::exists(music() / "Album" / "c\x1b[31m.flac"));
  EXPECT_FALSE(fs::exists(music() / "Album" / ".hidden.flac"));
}

// With outputs sent elsewhere by the settings, the first sentence says where, and the outputs
// are there.
TEST_F(ClientSelection, TheFirstSentenceSaysWhereTheOutputsGo) {
  startBus();
  const fs::path one = wav("Where/one.wav");
  const fs::path two = wav("Where/two.wav");
  const fs::path chosen = directory() / "Exports";
  const struct {
    const char* name;
    std::string settings;
    std::vector<std::string> files;
    std::string sentence;
    std::vector<std::string> outputs;
  } cases[] = {
      {"a subfolder",
       "[output]\nlocation=subfolder\n",
       {one.string()},
       "Tonebrook is converting 1 file to MP3; the output goes in the \u201cConverted\u201d folder "
       "beside its input.",
       {(music() / "Where/Converted/one.mp3").string()}},
      {"one folder",
       "[output]\nlocation=folder\nfolder=" + chosen.string() + "\n",
       {one.string(), two.string()},
       "Tonebrook is converting 2 files to MP3; the outputs go in " + chosen.string() + ".",
       {(chosen / "one.mp3").string(), (chosen / "two.mp3").string()}},
  };
  fs::create_directories(home() / ".config/tonebrook");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::writeText(home() / ".config/tonebrook/settings.ini", c.settings);
    std::vector<std::string> arguments{"--wait", "mp3"};
    arguments.insert(arguments.end(), c.files.begin(), c.files.end());
    const RunResult result = client(arguments);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors, c.sentence + "\n");
    EXPECT_EQ(linesOf(result.output), c.outputs);
  }
}

}  // namespace
}  // namespace e2e
