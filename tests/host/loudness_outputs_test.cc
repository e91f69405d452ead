// Loudness tags and Opus as users meet them: settings written as `Tonebrook --set` writes them,
// a real host process (TONEBROOK_HOST) with a private home and config, real ffmpeg, and the
// outputs read back by ffprobe and measured by ffmpeg's own ebur128 filter.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "exchange/record_files.h"
#include "exchange/records.h"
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

// Measured: ffmpeg's ebur128 summary of a file (or of files played one after the other).
struct Measured {
  double integrated = NAN;  // LUFS
  double truePeak = NAN;    // dBFS
};

class LoudnessOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host_test::mediaToolsAvailable()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    for (const fs::path& folder : {home_, config_, music_}) fs::create_directories(folder);
  }

  void set(const std::string& key, const std::string& value) {
    const std::optional<std::string> refusal =
        settings::setSetting(config_ / "tonebrook" / "settings.ini", key, value);
    ASSERT_FALSE(refusal) << *refusal;
  }

  // noise: `seconds` of pink noise at `volume` dB, stereo 44.1 kHz FLAC, titled, with `extra`
  // ffmpeg arguments (a cover) before the output.
  fs::path noise(const fs::path& file, double seconds, double volume,
                 const std::vector<std::string>& extra = {}) {
    fs::create_directories(file.parent_path());
    std::vector<std::string> arguments{
        "-f",
        "lavfi",
        "-i",
        "anoisesrc=d=" + std::to_string(seconds) +
            ":c=pink:r=44100:seed=7,volume=" + std::to_string(volume) + "dB",
        "-ac",
        "2"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(),
                     {"-metadata", "title=" + file.stem().string(), "-c:a", "flac", file.string()});
    EXPECT_TRUE(host_test::makeMedia(arguments)) << file;
    return file;
  }

  // converted: `inputs` converted to `format` by the host, the outputs in the order of inputs.
  std::vector<fs::path> converted(const std::vector<fs::path>& inputs, const std::string& format) {
    Request request;
    request.format = format;
    for (const fs::path& input : inputs) request.inputs.push_back({Url::fromFilePath(input), {}});
    FinderConversion::enqueue(request, root_);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<Acknowledgement> ack;
    while (std::chrono::steady_clock::now() < deadline) {
      ack = FinderConversion::tryRead<Acknowledgement>(FinderConversion::acknowledgements(root_) /
                                                       FinderConversion::fileName(request.id));
      if (ack && ack->terminal) break;
      if (!host_ || host_->waitFor(0s)) host_ = startHost();
      std::this_thread::sleep_for(20ms);
    }
    std::vector<fs::path> outputs;
    if (!ack || !ack->terminal) {
      ADD_FAILURE() << "not ended: " << test_support::readText(directory_ / "host.log");
      return outputs;
    }
    for (const Url& output : ack->outputs) outputs.push_back(*output.filePath());
    return outputs;
  }

  platform::ChildProcess startHost() {
    const fs::path copy = directory_ / "Tonebrook";
    if (!fs::exists(copy)) fs::copy_file(TONEBROOK_HOST, copy);
    platform::SpawnOptions options;
    options.arguments = {copy.string(), "--finder-service", "--verify-finder-inbox",
                         root_.string()};
    options.environment = {{"HOME", home_.string()}, {"XDG_CONFIG_HOME", config_.string()}};
    options.errors = platform::StreamTarget::toFile(directory_ / "host.log");
    return platform::ChildProcess::spawn(options);
  }

  // measured: ffmpeg's own EBU R128 measurement of `files` played one after the other.
  Measured measured(const std::vector<fs::path>& files) {
    std::vector<std::string> command{"ffmpeg", "-nostdin", "-hide_banner", "-nostats"};
    std::string inputs;
    for (std::size_t index = 0; index < files.size(); ++index) {
      command.insert(command.end(), {"-i", files[index].string()});
      inputs += "[" + std::to_string(index) + ":a:0]";
    }
    command.insert(command.end(),
                   {"-filter_complex",
                    inputs + "concat=n=" + std::to_string(files.size()) +
                        ":v=0:a=1,ebur128=peak=true:metadata=1,ametadata=mode=print:key=" +
                        "lavfi.r128.I:file=" + (directory_ / "r128.txt").string(),
                    "-f", "null", "-"});
    platform::SpawnOptions options;
    options.arguments = command;
    options.searchPath = true;
    options.errors = platform::StreamTarget::toFile(directory_ / "ebur128.log");
    platform::ChildProcess::spawn(options).wait();
    const std::string summary = test_support::readText(directory_ / "ebur128.log");
    Measured result;
    std::smatch found;
    const std::string tail = summary.substr(summary.rfind("Summary:"));
    // The summary rounds to 0.1; each frame's metadata has the loudness so far to 0.001.
    const std::string frames = test_support::readText(directory_ / "r128.txt");
    const std::size_t last = frames.rfind("lavfi.r128.I=");
    if (last != std::string::npos) result.integrated = std::stod(frames.substr(last + 13));
    if (std::regex_search(tail, found, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)"))) {
      result.truePeak = std::stod(found[1]);
    }
    return result;
  }

  test_support::TempDirectory temporary_{"loudness-outputs"};
  fs::path directory_ = temporary_.path();
  fs::path root_ = directory_ / "state";
  fs::path home_ = directory_ / "home";
  fs::path config_ = directory_ / "config";
  fs::path music_ = directory_ / "Music";
  std::optional<platform::ChildProcess> host_;
};

std::map<std::string, std::string> tagsOf(const fs::path& file) {
  return host_test::songTags(host_test::probed(file));
}

// gainOf: "-6.52 dB" as a number; NAN for anything else.
double gainOf(const std::string& text) {
  std::smatch found;
  if (!std::regex_match(text, found, std::regex(R"(([-+][0-9]+\.[0-9]{2}) dB)"))) return NAN;
  return std::stod(found[1]);
}

// 1. Each format gets the track tags its players read, the gain within 0.1 dB of -18 LUFS less
// ffmpeg's own measurement (Opus: R128 in Q7.8 to -23 LUFS), the peak near ffmpeg's true peak;
// WAV gets none. The loudness is the decoded input's, measured in the conversion's own decode:
// a lossy encoder's output can measure up to a few tenths of a dB apart on broadband noise
// (docs/performance.md), so ffmpeg measures the input here.
TEST_F(LoudnessOutputsTest, EachFormatGetsTrackTagsItsPlayersRead) {
  set("loudness.tags", "track");
  // The FLAC row's WAV source would otherwise count as the WAV row's output, already made.
  set("output.existing", "number");
  const fs::path input = noise(music_ / "Quiet Song.flac", 4, -14);
  const struct {
    const char* format;
    const char* codec;  // ogg.codec
    const char* extension;
    const char* gainTag;  // as ffprobe names it, lower case; nullptr: no tags
    const char* peakTag;
  } cases[] = {
      {"mp3", "vorbis", "mp3", "replaygain_track_gain", "replaygain_track_peak"},
      {"aac", "vorbis", "m4a", "replaygain_track_gain", "replaygain_track_peak"},
      {"flac", "vorbis", "flac", "replaygain_track_gain", "replaygain_track_peak"},
      {"ogg", "vorbis", "ogg", "replaygain_track_gain", "replaygain_track_peak"},
      {"ogg", "opus", "opus", "r128_track_gain", nullptr},
      {"wav", "vorbis", "wav", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    set("ogg.codec", c.codec);
    // FLAC to FLAC is already FLAC: a WAV of the same noise is converted instead.
    fs::path source = input;
    if (std::string(c.format) == "flac") {
      source = music_ / "Quiet Song.wav";
      ASSERT_TRUE(host_test::makeMedia({"-i", input.string(), source.string()}));
    }
    const std::vector<fs::path> outputs = converted({source}, c.format);
    ASSERT_EQ(outputs.size(), 1U);
    EXPECT_EQ(outputs[0].extension(), std::string(".") + c.extension);
    const std::map<std::string, std::string> tags = tagsOf(outputs[0]);
    EXPECT_EQ(tags.at("title"), "Quiet Song");
    if (c.gainTag == nullptr) {
      for (const auto& [key, value] : tags) EXPECT_EQ(key.find("gain"), std::string::npos) << key;
      continue;
    }
    ASSERT_TRUE(tags.contains(c.gainTag)) << testing::PrintToString(tags);
    const Measured ffmpeg = measured({source});
    if (c.peakTag == nullptr) {
      EXPECT_TRUE(std::regex_match(tags.at(c.gainTag), std::regex("-?[0-9]+")));
      EXPECT_NEAR(std::stoi(tags.at(c.gainTag)) / 256.0, -23 - ffmpeg.integrated, 0.1);
      continue;
    }
    EXPECT_NEAR(gainOf(tags.at(c.gainTag)), -18 - ffmpeg.integrated, 0.1);
    EXPECT_NEAR(20 * std::log10(std::stod(tags.at(c.peakTag))), ffmpeg.truePeak, 0.5);
    fs::remove(outputs[0]);
  }
}

// 2. With `album`, the files of one folder of one request share one album gain, measured over
// them together; another folder of the same request has its own; a folder where one file could
// not be converted gets track tags alone.
TEST_F(LoudnessOutputsTest, AlbumGainIsSharedByTheFilesOfOneFolder) {
  set("loudness.tags", "album");
  const std::vector<fs::path> loudAlbum = {noise(music_ / "A" / "1.flac", 3, -4),
                                           noise(music_ / "A" / "2.flac", 5, -16)};
  const fs::path other = noise(music_ / "B" / "1.flac", 3, -10);
  fs::create_directories(music_ / "C");
  const fs::path broken = music_ / "C" / "2.flac";
  test_support::writeText(broken, "not audio at all");
  const fs::path whole = noise(music_ / "C" / "1.flac", 3, -10);
  const std::vector<fs::path> outputs =
      converted({loudAlbum[0], loudAlbum[1], other, whole, broken}, "mp3");
  ASSERT_EQ(outputs.size(), 4U);

  const std::map<std::string, std::string> first = tagsOf(outputs[0]);
  const std::map<std::string, std::string> second = tagsOf(outputs[1]);
  ASSERT_TRUE(first.contains("replaygain_album_gain")) << testing::PrintToString(first);
  EXPECT_EQ(first.at("replaygain_album_gain"), second.at("replaygain_album_gain"));
  EXPECT_EQ(first.at("replaygain_album_peak"), second.at("replaygain_album_peak"));
  EXPECT_NE(first.at("replaygain_track_gain"), second.at("replaygain_track_gain"));
  const Measured together = measured(loudAlbum);
  EXPECT_NEAR(gainOf(first.at("replaygain_album_gain")), -18 - together.integrated, 0.1);

  const std::map<std::string, std::string> alone = tagsOf(outputs[2]);
  ASSERT_TRUE(alone.contains("replaygain_album_gain"));
  EXPECT_EQ(alone.at("replaygain_album_gain"), alone.at("replaygain_track_gain"));

  const std::map<std::string, std::string> incomplete = tagsOf(outputs[3]);
  EXPECT_TRUE(incomplete.contains("replaygain_track_gain"));
  EXPECT_FALSE(incomplete.contains("replaygain_album_gain"));
}

// 3. `ogg.codec = opus` writes Ogg Opus (".opus") at the bit rate asked, with the tags and the
// cover of the input and its R128 gain; a silent input converts without loudness tags.
TEST_F(LoudnessOutputsTest, OpusKeepsTagsCoverAndGetsR128Gain) {
  set("ogg.codec", "opus");
  set("ogg.opus-bitrate", "96");
  set("loudness.tags", "album");
  ASSERT_TRUE(host_test::makeMedia({"-f", "lavfi", "-i", "color=c=blue:s=24x16", "-frames:v", "1",
                                    (music_ / "c.jpg").string()}));
  const fs::path song = noise(music_ / "Song.flac", 4, -8,
                              {"-i", (music_ / "c.jpg").string(), "-map", "0:a", "-map", "1:v",
                               "-c:v", "copy", "-disposition:v", "attached_pic"});
  const fs::path silent = music_ / "Silence.flac";
  ASSERT_TRUE(host_test::makeMedia({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono", "-t", "2",
                                    "-c:a", "flac", silent.string()}));
  const std::vector<fs::path> outputs = converted({song, silent}, "ogg");
  ASSERT_EQ(outputs.size(), 2U);
  EXPECT_EQ(outputs[0].filename(), "Song.opus");
  const nlohmann::json probe = host_test::probed(outputs[0]);
  EXPECT_EQ(probe["format"]["format_name"], "ogg");
  EXPECT_EQ(probe["streams"][0]["codec_name"], "opus");
  EXPECT_EQ(host_test::videoStreams(probe).size(), 1U) << "the cover";
  const std::map<std::string, std::string> tags = host_test::songTags(probe);
  EXPECT_EQ(tags.at("title"), "Song");
  EXPECT_TRUE(std::regex_match(tags.at("r128_track_gain"), std::regex("-?[0-9]+")));
  EXPECT_FALSE(tags.contains("r128_album_gain")) << "the silent file has no album with it";
  EXPECT_FALSE(tags.contains("replaygain_track_gain"));
  const double bitRate = std::stod(probe["format"].value("bit_rate", std::string("0")));
  EXPECT_NEAR(bitRate, 96000, 20000);
  EXPECT_FALSE(tagsOf(outputs[1]).contains("r128_track_gain"));
  EXPECT_NE(
      test_support::readText(directory_ / "host.log").find("Silence.flac: loudness not measured"),
      std::string::npos);
}

}  // namespace
