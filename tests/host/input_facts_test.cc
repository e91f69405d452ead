// What ffprobe and the host's prober tell the converter about an input, and which inputs are
// already in the format asked for, on real files made by ffmpeg.
#include "converter/input_facts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "converter/input_prober.h"
#include "support/temp_directory.h"
#include "tests/host/media_files.h"

namespace {

namespace fs = std::filesystem;

// Each input is already in at most one format: the one its container and codec make, never
// the one its audio alone or its name suggests. The prober, which reads them all in one
// process, tells each exactly what ffprobe tells.
TEST(AlreadyInFormat, OnlyTheSameCodecInTheSameContainer) {
  if (!host_test::mediaToolsAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::TempDirectory directory("host-facts");
  const struct {
    const char* name;
    const char* file;
    std::vector<std::string> encoding;
    const char* already;  // nullptr: in none
  } cases[] = {
      {"MP3 with tags",
       "a.mp3",
       {"-c:a", "libmp3lame", "-metadata", "title=Ünïcode", "-metadata", "track=3/12"},
       "mp3"},
      {"MP3 with a cover",
       "cover.mp3",
       {"-f", "lavfi", "-i", "color=s=8x8:d=0.1", "-frames:v", "1", "-map", "0:a", "-map", "1:v",
        "-c:v", "png", "-disposition:v", "attached_pic", "-c:a", "libmp3lame"},
       "mp3"},
      {"AAC in M4A", "a.m4a", {"-c:a", "aac"}, "aac"},
      {"FLAC", "a.flac", {"-c:a", "flac", "-sample_fmt", "s32", "-metadata", "album=A"}, "flac"},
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
  host::InputProber prober(TONEBROOK_PROBER);
  // While the prober is asked, an ffprobe that fails is first on PATH: the facts are its own.
  const fs::path failingTools = directory / "failing";
  fs::create_directory(failingTools);
  test_support::writeText(failingTools / "ffprobe", "#!/bin/sh\nexit 1\n");
  fs::permissions(failingTools / "ffprobe", fs::perms::owner_all);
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
    {
      const test_support::ScopedPathPrefix failing(failingTools);
      EXPECT_EQ(prober.probe(*source).facts, facts);
    }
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

// A prober that cannot start or ends before it answers leaves the file to ffprobe; one that does
// not answer in time is stopped and the file has no facts; after either, the next probe is
// answered again. What is not media has no facts.
TEST(InputProber, AProberThatFailsCostsOnlyTheFactsItWasAsked) {
  if (!host_test::mediaToolsAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::TempDirectory directory("host-prober");
  const fs::path song = directory / "song.flac";
  ASSERT_TRUE(host_test::makeMedia(
      {"-f", "lavfi", "-i", "sine=duration=0.2", "-metadata", "title=First", song.string()}));
  const std::optional<platform::RegularFile> source = platform::RegularFile::open(song);
  ASSERT_TRUE(source);
  const std::optional<host::InputFacts> expected = host::probeInput(*source);
  ASSERT_TRUE(expected);
  const auto script = [&](const char* name, const char* text) {
    const fs::path path = directory / name;
    test_support::writeText(path, std::string("#!/bin/sh\n") + text + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  };
  const struct {
    const char* name;
    fs::path program;
    bool facts;
    bool tooLong;
  } cases[] = {
      {"no prober", directory / "missing", true, false},
      {"a prober that ends at once", script("ends", "exit 0"), true, false},
      {"a prober that never answers", script("hangs", "exec sleep 30"), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::InputProber prober(c.program, std::chrono::milliseconds(300));
    const host::InputProber::Probe probe = prober.probe(*source);
    EXPECT_EQ(probe.facts, c.facts ? expected : std::nullopt);
    EXPECT_EQ(probe.tooLong, c.tooLong);
  }

  host::InputProber prober(TONEBROOK_PROBER);
  const fs::path text = directory / "notes.txt";
  test_support::writeText(text, "not audio");
  const std::optional<platform::RegularFile> notMedia = platform::RegularFile::open(text);
  ASSERT_TRUE(notMedia);
  EXPECT_FALSE(prober.probe(*notMedia).facts);
  EXPECT_EQ(prober.probe(*source).facts, expected)
      << "the prober serves on after a file it cannot read";
}

}  // namespace
