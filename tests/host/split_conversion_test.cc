// One long file on every core as users meet it: a real host process (TONEBROOK_HOST) serving a
// request with two conversions at once and real ffmpeg behind a wrapper on PATH that records
// every run, so that a test sees that no ffmpeg encoded the file whole; the outputs decoded by
// ffmpeg and checked by `flac -t`. Cancel through the engine the host runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "converter/engine.h"
#include "converter/request_choices.h"
#include "exchange/record_files.h"
#include "exchange/records.h"
#include "platform/core/files.h"
#include "platform/core/run_tool.h"
#include "platform/core/spawn.h"
#include "settings/settings_file.h"
#include "support/temp_directory.h"
#include "support/test_support.h"
#include "tests/host/media_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using FinderConversion::Acknowledgement;
using FinderConversion::Request;
using platform::Url;

class SplitConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host_test::mediaToolsAvailable()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    for (const fs::path& folder : {home_, config_, data_, music_, tools_}) {
      fs::create_directories(folder);
    }
    const std::optional<std::string> ffmpeg = platform::findOnPath("ffmpeg");
    ASSERT_TRUE(ffmpeg);
    // Each run's arguments on a line of their own, then the real ffmpeg.
    std::ofstream(tools_ / "ffmpeg")
        << "#!/bin/sh\necho \"$*\" >>'" << runs_.string() << "'\nexec '" << *ffmpeg << "' \"$@\"\n";
    fs::permissions(tools_ / "ffmpeg", fs::perms::owner_all);
    path_ = tools_.string() + ":" + std::getenv("PATH");
    const std::optional<std::string> refusal =
        settings::setSetting(config_ / "tonebrook" / "settings.ini", "jobs.parallel", "2");
    ASSERT_FALSE(refusal) << *refusal;
  }

  // wav: `seconds` of a tone under pink noise, stereo 44.1 kHz 16-bit, titled "Long Song".
  fs::path wav(const std::string& name, int seconds) {
    const std::string length = std::to_string(seconds);
    EXPECT_TRUE(
        host_test::makeMedia({"-f", "lavfi", "-i", "sine=f=440:d=" + length, "-f", "lavfi", "-i",
                              "anoisesrc=d=" + length + ":c=pink:a=0.2:seed=7", "-filter_complex",
                              "amerge=inputs=2", "-ar", "44100", "-c:a", "pcm_s16le", "-metadata",
                              "title=Long Song", (music_ / name).string()}));
    return music_ / name;
  }

  // Outcome of one request served by the host.
  struct Served {
    std::vector<fs::path> outputs;
    std::vector<std::string> runs;  // ffmpeg's, each its arguments
  };

  Request enqueue(const fs::path& input, const std::string& format) {
    fs::remove(runs_);
    Request request;
    request.format = format;
    request.inputs.push_back({Url::fromFilePath(input), {}});
    FinderConversion::enqueue(request, root_);
    return request;
  }

  platform::ChildProcess startHost() {
    const fs::path copy = directory_ / "Tonebrook";
    if (!fs::exists(copy)) fs::copy_file(TONEBROOK_HOST, copy);
    platform::SpawnOptions options;
    options.arguments = {copy.string(), "--finder-service", "--verify-finder-inbox",
                         root_.string()};
    options.environment = {{"HOME", home_.string()},
                           {"XDG_CONFIG_HOME", config_.string()},
                           {"XDG_DATA_HOME", data_.string()},
                           {"PATH", path_}};
    options.errors = platform::StreamTarget::toFile(directory_ / "host.log");
    return platform::ChildProcess::spawn(options);
  }

  std::vector<std::string> runs() const {
    std::vector<std::string> found;
    std::ifstream lines(runs_);
    for (std::string line; std::getline(lines, line);) found.push_back(line);
    return found;
  }

  // served: `request` served to its end by a host started now.
  Served served(const Request& request) {
    platform::ChildProcess host = startHost();
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::optional<Acknowledgement> ack;
    while (std::chrono::steady_clock::now() < deadline) {
      ack = FinderConversion::tryRead<Acknowledgement>(FinderConversion::acknowledgements(root_) /
                                                       FinderConversion::fileName(request.id));
      if (ack && ack->terminal) break;
      std::this_thread::sleep_for(20ms);
    }
    Served served;
    if (!ack || !ack->terminal) {
      ADD_FAILURE() << "not ended: " << test_support::readText(directory_ / "host.log");
      return served;
    }
    for (const Url& output : ack->outputs) served.outputs.push_back(*output.filePath());
    served.runs = runs();
    // The host drops an output's hidden name just after the answer records the output.
    const auto hidden = [&] {
      const std::set<std::string> names = test_support::names(music_);
      return std::any_of(names.begin(), names.end(),
                         [](const std::string& name) { return name.starts_with(".tonebrook-"); });
    };
    for (int pass = 0; pass < 500 && hidden(); ++pass) std::this_thread::sleep_for(10ms);
    return served;
  }

  Served convert(const fs::path& input, const std::string& format) {
    return served(enqueue(input, format));
  }

  // decoded: ffmpeg's decode of `file` as 16-bit samples: their MD5 and their count.
  std::pair<std::string, long> decoded(const fs::path& file) const {
    const std::string md5 = host_test::outputOf(
        {"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a", "-f", "md5", "-"},
        directory_);
    const std::string bytes = host_test::outputOf(
        {"sh", "-c", "ffmpeg -v error -i \"$0\" -map 0:a -f s16le - | wc -c", file.string()},
        directory_);
    return {md5, std::stol(bytes.empty() ? "-1" : bytes) / 4};
  }

  // encodedWhole: a run of ffmpeg that encoded a whole file (ffmpeg reports its progress then).
  static bool encodedWhole(const std::vector<std::string>& runs) {
    return std::any_of(runs.begin(), runs.end(), [](const std::string& run) {
      return run.find("-progress") != std::string::npos;
    });
  }

  test_support::TempDirectory temporary_{"split-conversion"};
  fs::path directory_ = temporary_.path();
  fs::path root_ = directory_ / "state";
  fs::path home_ = directory_ / "home";
  fs::path config_ = directory_ / "config";
  fs::path data_ = directory_ / "data";
  fs::path music_ = directory_ / "Music";
  fs::path tools_ = directory_ / "tools";
  fs::path runs_ = directory_ / "ffmpeg-runs";
  std::string path_;
};

// Two-minute inputs, one file for two slots: encoded in parts and joined. A WAV to FLAC decodes
// to the input's very samples and passes `flac -t`; a FLAC with a cover to MP3 decodes to exactly
// the input's number of samples. Each keeps the title (and the MP3 the cover) and the input's
// permission bits, as a whole-file conversion does, and nothing else is left in the folder.
TEST_F(SplitConversionTest, ALongFileIsEncodedInPartsIntoOneFaithfulFile) {
  const fs::path wavInput = wav("long.wav", 121);
  const fs::path cover = directory_ / "cover.png";
  ASSERT_TRUE(host_test::makeMedia(
      {"-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", cover.string()}));
  const fs::path flacInput = music_ / "covered.flac";
  ASSERT_TRUE(host_test::makeMedia({"-i", wavInput.string(), "-i", cover.string(), "-map", "0",
                                    "-map", "1", "-c:a", "flac", "-c:v", "copy", "-disposition:v",
                                    "attached_pic", flacInput.string()}));
  const fs::perms privateBits =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  const struct {
    fs::path input;
    std::string format;
  } cases[] = {{wavInput, "flac"}, {flacInput, "mp3"}};
  for (const auto& [input, format] : cases) {
    SCOPED_TRACE(format);
    fs::permissions(input, privateBits);
    const auto [inputMd5, inputSamples] = decoded(input);
    const Served served = convert(input, format);
    ASSERT_EQ(served.outputs.size(), 1U);
    const fs::path& output = served.outputs[0];
    EXPECT_FALSE(encodedWhole(served.runs)) << "ffmpeg encoded the file whole";
    const auto [md5, samples] = decoded(output);
    EXPECT_EQ(samples, inputSamples);
    if (format == "flac") {
      EXPECT_EQ(md5, inputMd5);
      EXPECT_TRUE(platform::runTool({"flac", "-t", "-s", output.string()}, {0}));
    } else {
      const std::string picture = host_test::embeddedPicture(input);
      EXPECT_FALSE(picture.empty());
      EXPECT_EQ(host_test::embeddedPicture(output), picture);
    }
    EXPECT_EQ(host_test::songTags(host_test::probed(output))["title"], "Long Song");
    EXPECT_EQ(fs::status(output).permissions() & fs::perms::all, privateBits);
  }
  EXPECT_EQ(test_support::names(music_),
            (std::set<std::string>{"long.wav", "long.flac", "covered.flac", "covered.mp3"}));
}

// A WAV whose data size claims more than the file holds (a recording cut off) or says nothing
// (0xFFFFFFFF, written as a stream): the samples are read as far as the file holds them and the
// parts cut on those, none dropped or repeated.
TEST_F(SplitConversionTest, AWavWhoseSizeFieldLiesIsSplitByItsSamples) {
  for (const std::uint32_t claim : {std::uint32_t{100'000'000}, std::uint32_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(claim);
    const fs::path input = wav("cut.wav", 65);
    std::string bytes = test_support::readText(input);
    const std::size_t data = bytes.find("data", 12);
    ASSERT_NE(data, std::string::npos);
    for (int byte = 0; byte < 4; ++byte) {
      bytes[data + 4 + static_cast<std::size_t>(byte)] = static_cast<char>(claim >> (8 * byte));
    }
    std::ofstream(input, std::ios::binary | std::ios::trunc) << bytes;
    const Served served = convert(input, "flac");
    ASSERT_EQ(served.outputs.size(), 1U);
    EXPECT_FALSE(encodedWhole(served.runs)) << "ffmpeg encoded the file whole";
    EXPECT_EQ(decoded(served.outputs[0]), decoded(input));
    EXPECT_EQ(decoded(input).second, 65 * 44100);
    fs::remove(served.outputs[0]);
  }
}

// Cancel while the parts run: every part stops, the job ends cancelled and nothing of it is left.
// The progress shown moves while they run, as for a whole-file job.
TEST_F(SplitConversionTest, CancelStopsEveryPartAndLeavesNothing) {
  const fs::path input = wav("long.wav", 121);
  platform::RunLoop loop;
  std::vector<host::JobEnd> ends;
  host::Engine engine(loop, 2, 60s, [&](const host::JobEnd& end) { ends.push_back(end); });
  const platform::Uuid request = platform::Uuid::random();
  engine.submit({request, platform::Uuid::random(), input, *host::outputFormatFor("mp3", {})});
  double shown = 0;
  for (int pass = 0; pass < 600 && ends.empty() && shown < 0.05; ++pass) {
    loop.runUntil(platform::RunLoop::now() + platform::Seconds(0.05));
    for (const host::JobProgress& job : engine.progress()) shown = job.done;
  }
  ASSERT_TRUE(ends.empty()) << "ended before it could be cancelled";
  EXPECT_GT(shown, 0.0);
  EXPECT_LT(shown, 1.0);
  ASSERT_TRUE(engine.cancel(request));
  for (int pass = 0; pass < 100 && ends.empty(); ++pass) {
    loop.runUntil(platform::RunLoop::now() + platform::Seconds(0.05));
  }
  ASSERT_EQ(ends.size(), 1U);
  EXPECT_EQ(ends[0].state, host::JobState::cancelled);
  EXPECT_EQ(test_support::names(music_), (std::set<std::string>{"long.wav"}));
}

// A host killed while the parts run leaves no part behind, only the job's hidden output; the host
// that takes the request over converts the file again from its start, into a whole output.
TEST_F(SplitConversionTest, AKilledHostLeavesNoPartAndItsSuccessorConvertsAgain) {
  const fs::path input = wav("long.wav", 121);
  const Request request = enqueue(input, "mp3");
  {
    platform::ChildProcess host = startHost();
    // The tags are written by ffmpeg before the parts start.
    for (int pass = 0; pass < 3000 && runs().empty(); ++pass) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(runs().empty()) << test_support::readText(directory_ / "host.log");
    std::this_thread::sleep_for(500ms);
    host.kill();
    host.wait();
  }
  for (const std::string& name : test_support::names(music_)) {
    EXPECT_TRUE(name == "long.wav" || name.starts_with(".tonebrook-")) << name;
  }
  EXPECT_LE(test_support::names(music_).size(), 2U);
  const Served again = served(request);
  ASSERT_EQ(again.outputs.size(), 1U);
  EXPECT_EQ(decoded(again.outputs[0]).second, decoded(input).second);
  EXPECT_EQ(test_support::names(music_), (std::set<std::string>{"long.wav", "long.mp3"}));
}

}  // namespace
