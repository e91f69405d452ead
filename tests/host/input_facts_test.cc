// What ffprobe tells the converter about an input, and which inputs are already in the format
// asked for, on real files made by ffmpeg.
#include "converter/input_facts.h"

#include <gtest/gtest.h>

#include "support/temp_directory.h"
#include "tests/host/media_files.h"

namespace {

namespace fs = std::filesystem;

// Each input is already in at most one format: the one its container and codec make, never
// the one its audio alone or its name suggests.
TEST(AlreadyInFormat, OnlyTheSameCodecInTheSameContainer) {
  if (!host_test::mediaToolsAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::TempDirectory directory("host-facts");
  const struct {
    const char* name;
    const char* file;
    std::vector<std::string> encoding;
    const char* already;  // nullptr: in none
  } cases[] = {
      {"MP3", "a.mp3", {"-c:a", "libmp3lame"}, "mp3"},
      {"MP3 with a cover",
       "cover.mp3",
       {"-f", "lavfi", "-i", "color=s=8x8:d=0.1", "-frames:v", "1", "-map", "0:a", "-map", "1:v",
        "-c:v", "png", "-disposition:v", "attached_pic", "-c:a", "libmp3lame"},
       "mp3"},
      {"AAC in M4A", "a.m4a", {"-c:a", "aac"}, "aac"},
      {"FLAC", "a.flac", {"-c:a", "flac"}, "flac"},
      {"Vorbis in Ogg", "a.ogg", {"-c:a", "libvorbis"}, "ogg"},
      {"16-bit PCM in WAV", "a.wav", {"-c:a", "pcm_s16le"}, "wav"},
      {"24-bit PCM in WAV", "b.wav", {"-c:a", "pcm_s24le"}, "wav"},
      {"FLAC in Ogg", "flac.ogg", {"-c:a", "flac"}, nullptr},
      {"Opus in Ogg", "opus.ogg", {"-c:a", "libopus"}, nullptr},
      {"MP3 in WAV", "mp3.wav", {"-c:a", "libmp3lame"}, nullptr},
      {"ALAC in M4A", "alac.m4a", {"-c:a", "alac"}, nullptr},
      {"AAC without MP4 (ADTS)", "adts.aac", {"-c:a", "aac"}, nullptr},
      {"MP3 named .flac: the content counts",
       "mp3.flac",
       {"-c:a", "libmp3lame", "-f", "mp3"},
       "mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = directory / c.file;
    std::vector<std::string> making = {"-f", "lavfi", "-i", "sine=duration=0.2"};
    making.insert(making.end(), c.encoding.begin(), c.encoding.end());
    making.push_back(file.string());
    ASSERT_TRUE(host_test::makeMedia(making));
    const std::optional<platform::RegularFile> source = platform::RegularFile::open(file);
    ASSERT_TRUE(source);
    const std::optional<host::InputFacts> facts = host::probeInput(*source);
    ASSERT_TRUE(facts);
    for (const char* format : {"wav", "mp3", "aac", "flac", "ogg"}) {
      const bool expected = c.already != nullptr && std::string_view(c.already) == format;
      EXPECT_EQ(host::alreadyInFormat(*facts, format), expected) << format;
    }
  }
}

// The probe reads the descriptor it is given, not whatever is at the path now; what ffprobe
// cannot read gives no facts (the conversion then runs as it always did).
TEST(ProbeInput, ReadsTheOpenFileAndGivesNothingForNonAudio) {
  if (!host_test::mediaToolsAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::TempDirectory directory("host-facts");
  const fs::path file = directory / "song.flac";
  ASSERT_TRUE(host_test::makeMedia(
      {"-f", "lavfi", "-i", "sine=duration=0.2", "-metadata", "title=First", file.string()}));
  const std::optional<platform::RegularFile> source = platform::RegularFile::open(file);
  ASSERT_TRUE(source);
  fs::remove(file);
  test_support::writeText(file, "not audio");
  const std::optional<host::InputFacts> facts = host::probeInput(*source);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->tags.at("title"), "First");
  ASSERT_NE(facts->firstAudio(), nullptr);
  EXPECT_EQ(facts->firstAudio()->codec, "flac");

  const std::optional<platform::RegularFile> text = platform::RegularFile::open(file);
  ASSERT_TRUE(text);
  EXPECT_FALSE(host::probeInput(*text));
}

}  // namespace
