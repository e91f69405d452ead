// The verification before the Trash with real files and the real ffmpeg: an original stays, and
// the outcome says why, unless its output holds all of it.
#include "converter/trash_verification.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "converter/accepted_request.h"
#include "converter/engine.h"
#include "converter/request_board.h"
#include "converter/request_choices.h"
#include "platform/core/descriptor.h"
#include "support/temp_directory.h"
#include "support/test_support.h"
#include "tests/host/media_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TrashVerificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host_test::mediaToolsAvailable()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }

  fs::path make(const std::string& name, const std::vector<std::string>& arguments) {
    std::vector<std::string> all = arguments;
    all.push_back((directory_ / name).string());
    EXPECT_TRUE(host_test::makeMedia(all)) << name;
    return directory_ / name;
  }

  // convert runs one job through the engine, as the host does, with its original asked to go
  // to the Trash; the job's end and the notification's body. Without `skips`, the format has no
  // name to tell an input already in it by, so nothing is skipped.
  std::pair<host::JobEnd, std::string> convert(const fs::path& input, const std::string& format,
                                               const settings::Settings& chosen = {},
                                               bool skips = true) {
    platform::RunLoop loop;
    std::optional<host::JobEnd> end;
    host::Engine engine(loop, 1, 60s, [&](const host::JobEnd& ended) {
      end = ended;
      loop.stop();
    });
    host::AcceptedRequest accepted{{}, {}, platform::Uuid::random(), format, {}};
    accepted.jobs.push_back({platform::Uuid::random(), input});
    host::JobOrder order{accepted.id, accepted.jobs[0].id, input,
                         *host::outputFormatFor(format, chosen)};
    order.trashOriginal = true;
    if (!skips) order.format.name.clear();
    engine.submit(order);
    const auto deadline = platform::RunLoop::now() + platform::Seconds(120);
    while (!end && platform::RunLoop::now() < deadline) {
      loop.runUntil(platform::RunLoop::now() + platform::Seconds(1));
    }
    if (!end) {
      ADD_FAILURE() << "the job did not end";
      return {};
    }
    if (end->output) host::dropHiddenName(input, order.format.extension, order.job.text());
    host::record(accepted, *end);
    return {*end, host::notificationFor(host::outcomeOf(accepted)).body};
  }

  // decodedSeconds: how long `file` lasts, decoded whole by ffmpeg.
  double decodedSeconds(const fs::path& file) {
    const std::string report =
        host_test::outputOf({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a",
                             "-progress", "pipe:1", "-nostats", "-f", "null", "-"},
                            directory_);
    return host::reachedSeconds(report);
  }

  test_support::TempDirectory temporary_{"trash-verification"};
  fs::path directory_ = temporary_.path();
};

const std::vector<std::string> kTone = {"-f", "lavfi", "-i", "sine=f=440:d=4", "-ac", "2"};

// writeLyingWav: `seconds` of stereo 16-bit samples after a header whose "data" chunk counts
// only `claimed` seconds of them; `after`: bytes of a chunk that follows the samples.
fs::path writeLyingWav(const fs::path& path, double seconds, double claimed,
                       const std::string& after = {}) {
  constexpr std::uint32_t kRate = 44100;
  constexpr std::uint32_t kFrame = 4;
  const auto le32 = [](std::uint32_t value) {
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8),
                       static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  };
  const auto le16 = [](std::uint16_t value) {
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8)};
  };
  const auto frames = static_cast<std::uint32_t>(seconds * kRate);
  std::string samples(std::size_t{frames} * kFrame, '\0');
  for (std::size_t i = 0; i < samples.size(); i += 2) samples[i] = static_cast<char>(i * 7);
  std::string file = "RIFF" + le32(36 + static_cast<std::uint32_t>(samples.size())) + "WAVE";
  file += "fmt " + le32(16) + le16(1) + le16(2) + le32(kRate) + le32(kRate * kFrame) +
          le16(kFrame) + le16(16);
  file += "data" + le32(static_cast<std::uint32_t>(claimed * kRate) * kFrame) + samples + after;
  std::ofstream(path, std::ios::binary) << file;
  return path;
}

// 1. Whatever the conversion made, an original that its output does not hold whole stays, and
// the notification says why: a second track the format cannot hold, a header that lies about
// the samples, an output of the original's own format.
TEST_F(TrashVerificationTest, AnOriginalStaysWithItsReasonUnlessItsOutputHoldsAllOfIt) {
  settings::Settings deeper;
  deeper.assign("wav.bits", "24");
  const fs::path twoTracks =
      make("live.mka", {"-f", "lavfi", "-i", "sine=f=440:d=4", "-f", "lavfi", "-i",
                        "sine=f=660:d=4", "-map", "0", "-map", "1", "-c:a", "flac"});
  const fs::path lying = writeLyingWav(directory_ / "cut off.wav", 12, 4);
  const fs::path mp3 = make("song.mp3", {"-f", "lavfi", "-i", "sine=f=440:d=4", "-ac", "2", "-c:a",
                                         "libmp3lame", "-b:a", "320k"});
  const fs::path wav =
      make("take.wav", {"-f", "lavfi", "-i", "sine=f=440:d=4", "-ac", "2", "-c:a", "pcm_s16le"});
  const struct {
    fs::path input;
    std::string format;
    settings::Settings chosen;
    host::JobState state;
    std::string body;      // the notification's last line
    double outputSeconds;  // how long the output decodes; 0: no output
    bool skips = true;     // an input already in the format is skipped
  } cases[] = {
      {twoTracks,
       "mp3",
       {},
       host::JobState::done,
       "1 original was kept: its output holds 1 of 2 tracks",
       4},
      // The output holds every sample; the header that counted a third of them stays for the
      // user to see.
      {lying,
       "mp3",
       {},
       host::JobState::done,
       "1 original was kept: the original lasts 12 s but its header says 4 s",
       12},
      {wav, "wav", deeper, host::JobState::done,
       "1 original was kept: its output is in the same format", 4},
      {mp3, "mp3", {}, host::JobState::skipped, "\u201csong.mp3\u201d is already MP3", 0},
      // Whatever the skip does: made again from itself, an MP3 never replaces its original.
      {mp3,
       "mp3",
       {},
       host::JobState::done,
       "1 original was kept: its output is in the same format",
       4,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.filename().string());
    const auto [end, body] = convert(c.input, c.format, c.chosen, c.skips);
    EXPECT_EQ(end.state, c.state) << end.failure;
    EXPECT_FALSE(end.originalTrashed);
    EXPECT_TRUE(fs::exists(c.input));
    EXPECT_TRUE(body.ends_with(c.body)) << body;
    if (c.outputSeconds > 0) {
      ASSERT_TRUE(end.output);
      EXPECT_NEAR(decodedSeconds(*end.output), c.outputSeconds, host::kDecodedTolerance);
    }
  }
}

// Which WAVs are read to their end: only those whose samples run past what the header counts,
// never one whose header is right and that has a chunk after its samples.
TEST_F(TrashVerificationTest, OnlySamplesPastTheHeaderAreReadToTheEnd) {
  const std::string list = std::string("LIST") + '\x04' + '\0' + '\0' + '\0' + "INFO";
  const struct {
    const char* name;
    double seconds;
    double claimed;
    std::string after;
    bool pastHeader;
  } cases[] = {
      {"honest", 2, 2, {}, false},
      {"honest, a LIST chunk after", 2, 2, list, false},
      {"honest, a stray byte after", 2, 2, "x", false},
      {"a third counted", 3, 1, {}, true},
      {"nothing counted (cut off while recording)", 1, 0, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = writeLyingWav(directory_ / "file.wav", c.seconds, c.claimed, c.after);
    const platform::Descriptor opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(host::samplesPastHeader(opened.get()), c.pastHeader);
  }
}

}  // namespace
