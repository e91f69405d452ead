// Inputs made to hurt the converter through what rides along with the audio: covers that state
// sizes no decoder should allocate, a picture block that lies about its size, tags that are not
// UTF-8. Read by the host's own prober (tonebrook-probe) and converted by an engine that uses
// it, as the host does; the audio must convert, the picture be left out with a note.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "converter/engine.h"
#include "converter/flac_picture.h"
#include "converter/input_facts.h"
#include "converter/input_prober.h"
#include "converter/request_choices.h"
#include "platform/core/base64.h"
#include "platform/linux/run_loop.h"
#include "support/temp_directory.h"
#include "support/test_support.h"
#include "tests/host/media_files.h"

namespace {

namespace fs = std::filesystem;

std::string bigEndian(std::uint32_t value) {
  return {static_cast<char>(value >> 24U), static_cast<char>(value >> 16U),
          static_cast<char>(value >> 8U), static_cast<char>(value)};
}

// id3Frame: an ID3v2.3 frame (its size is a plain 32-bit number).
std::string id3Frame(const std::string& id, const std::string& body) {
  return id + bigEndian(static_cast<std::uint32_t>(body.size())) + std::string(2, '\0') + body;
}

// withId3: an ID3v2.3 tag of `frames` before the MPEG audio `audio`.
std::string withId3(const std::string& frames, const std::string& audio) {
  const auto size = static_cast<std::uint32_t>(frames.size());
  std::string header = "ID3\x03";
  header += std::string(2, '\0');
  for (const unsigned shift : {21U, 14U, 7U, 0U})
    header += static_cast<char>((size >> shift) & 0x7FU);
  return header + frames + audio;
}

class HostilePictures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host_test::mediaToolsAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(host_test::makeMedia({"-f", "lavfi", "-i", "sine=duration=1", "-ac", "2", "-c:a",
                                      "libmp3lame", "-id3v2_version", "0", "-write_xing", "0",
                                      path("plain.mp3")}));
    ASSERT_TRUE(host_test::makeMedia(
        {"-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1", path("cover.jpg")}));
    ASSERT_TRUE(host_test::makeMedia(
        {"-f", "lavfi", "-i", "color=c=blue:s=32x32", "-frames:v", "1", path("cover.png")}));
    jpeg_ = test_support::readText(directory_ / "cover.jpg");
    png_ = test_support::readText(directory_ / "cover.png");
  }

  std::string path(const std::string& name) const { return (directory_ / name).string(); }

  // stating: the JPEG cover with its frame header stating `width` by `height`.
  std::string stating(std::uint16_t width, std::uint16_t height) const {
    std::string bytes = jpeg_;
    const std::size_t frame = bytes.find("\xFF\xC0");
    EXPECT_NE(frame, std::string::npos);
    bytes[frame + 5] = static_cast<char>(height >> 8U);
    bytes[frame + 6] = static_cast<char>(height & 0xFFU);
    bytes[frame + 7] = static_cast<char>(width >> 8U);
    bytes[frame + 8] = static_cast<char>(width & 0xFFU);
    return bytes;
  }

  // mp3With: an MP3 whose ID3 tag holds a title and `pictures` (JPEG or PNG), the first as
  // its front cover, the others as further pictures.
  fs::path mp3With(const std::string& name, const std::string& picture,
                   const std::vector<std::string>& more = {}) {
    std::string frames = id3Frame("TIT2", std::string(1, '\0') + "Song");
    char type = 3;
    for (const std::string& bytes : joined(picture, more)) {
      const std::string mime = bytes.starts_with("\x89PNG") ? "image/png" : "image/jpeg";
      frames += id3Frame("APIC", std::string(1, '\0') + mime + std::string(1, '\0') + type++ +
                                     std::string(1, '\0') + bytes);
    }
    test_support::writeText(directory_ / name,
                            withId3(frames, test_support::readText(directory_ / "plain.mp3")));
    return directory_ / name;
  }

  static std::vector<std::string> joined(const std::string& first,
                                         const std::vector<std::string>& more) {
    std::vector<std::string> all{first};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  // pngStating: a PNG whose header states `width` by `height` grey pixels, with a few bytes of
  // image data: a decoder allocates the whole picture before it finds the data short.
  static std::string pngStating(std::uint32_t width, std::uint32_t height) {
    const std::string header = bigEndian(width) + bigEndian(height) + "\x08" +
                               std::string(4, '\0');  // 8-bit grey, no interlace
    const auto chunk = [](const std::string& type, const std::string& data) {
      return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data +
             std::string(4, '\0');  // CRC: decoders here do not check it
    };
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) +
           chunk("IDAT", "\x78\x01" + std::string(16, '\0')) + chunk("IEND", "");
  }

  // oggClaiming: an Ogg Vorbis file whose picture block states 4294967295 by 4294967295 pixels
  // for a 32 by 32 PNG.
  fs::path oggClaiming(const std::string& name) {
    host::FlacPicture picture;
    picture.mimeType = "image/png";
    picture.width = 0xFFFFFFFFU;
    picture.height = 0xFFFFFFFFU;
    picture.data.assign(png_.begin(), png_.end());
    test_support::writeText(directory_ / "picture.meta",
                            ";FFMETADATA1\nMETADATA_BLOCK_PICTURE=" +
                                platform::base64Encode(host::flacPictureBlock(picture)) + "\n");
    EXPECT_TRUE(host_test::makeMedia(
        {"-f", "lavfi", "-i", "sine=duration=1", "-f", "ffmetadata", "-i", path("picture.meta"),
         "-map", "0:a", "-map_metadata:s:a:0", "1", "-c:a", "libvorbis", path(name)}));
    return directory_ / name;
  }

  // latin1Wav: a WAV whose RIFF INFO title is "Café" in Latin-1, as older taggers wrote it.
  fs::path latin1Wav(const std::string& name) {
    EXPECT_TRUE(host_test::makeMedia(
        {"-f", "lavfi", "-i", "sine=duration=1", "-metadata", "title=CafX", path(name)}));
    std::string bytes = test_support::readText(directory_ / name);
    bytes[bytes.find("CafX") + 3] = '\xE9';
    test_support::writeText(directory_ / name, bytes);
    return directory_ / name;
  }

  // converted: `input` converted to `format` by an engine that probes with the host's prober.
  host::JobEnd converted(const fs::path& input, const char* format) {
    platform::RunLoop loop;
    std::optional<host::JobEnd> end;
    host::Engine engine(
        loop, 1, std::chrono::seconds(60),
        [&](const host::JobEnd& ended) {
          end = ended;
          loop.stop();
        },
        TONEBROOK_PROBER);
    const platform::Uuid tag = platform::Uuid::random();
    engine.submit({tag, tag, input, *host::outputFormatFor(format, {})});
    while (!end) loop.runUntil(platform::MonotonicTime::max());
    return *end;
  }

  test_support::TempDirectory temporary_{"host-hostile-pictures"};
  fs::path directory_ = temporary_.path();
  std::string jpeg_;
  std::string png_;
};

const host::ProbedStream* pictureOf(const host::InputFacts& facts) {
  for (const host::ProbedStream& stream : facts.streams) {
    if (stream.attachedPicture) return &stream;
  }
  return nullptr;
}

// The prober answers for every readable file: a cover it would not keep is named so, without
// being decoded, and tags that are not UTF-8 come with U+FFFD in place of each stray byte.
TEST_F(HostilePictures, TheProberAnswersForEveryFileAndNamesACoverItWouldNotKeep) {
  const struct {
    const char* name;
    fs::path file;
    std::string fault;  // of the picture; "" for a good one
    int width;
  } cases[] = {
      {"a good cover", mp3With("good.mp3", jpeg_), "", 64},
      {"a cover stating 20000 by 20000", mp3With("huge.mp3", stating(20000, 20000)), "too large",
       0},
      {"a picture block claiming 4294967295 by 4294967295", oggClaiming("claim.ogg"), "too large",
       0},
  };
  host::InputProber prober(TONEBROOK_PROBER);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<platform::RegularFile> source = platform::RegularFile::open(c.file);
    ASSERT_TRUE(source);
    const std::optional<host::InputFacts> facts = prober.probe(*source).facts;
    ASSERT_TRUE(facts);
    ASSERT_NE(facts->firstAudio(), nullptr);
    const host::ProbedStream* picture = pictureOf(*facts);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pictureFault, c.fault);
    EXPECT_EQ(picture->width, c.width);
  }
  const std::optional<platform::RegularFile> latin1 =
      platform::RegularFile::open(latin1Wav("latin1.wav"));
  ASSERT_TRUE(latin1);
  const std::optional<host::InputFacts> facts = prober.probe(*latin1).facts;
  ASSERT_TRUE(facts) << "one Latin-1 tag used to cost every fact of the file";
  EXPECT_EQ(facts->tags.at("title"), "Caf\uFFFD");
}

// Ten pictures stating 16000 by 16000 pixels each: none is decoded to learn the streams, so the
// prober stays small (decoding them took 2.5 GB), and the cover among them is not kept.
TEST_F(HostilePictures, PicturesAreNotDecodedToLearnTheStreams) {
  const std::string huge = pngStating(16000, 16000);
  const fs::path file = mp3With("ten.mp3", huge, std::vector<std::string>(9, huge));
  {
    host::InputProber prober(TONEBROOK_PROBER);
    const std::optional<platform::RegularFile> source = platform::RegularFile::open(file);
    ASSERT_TRUE(source);
    const std::optional<host::InputFacts> facts = prober.probe(*source).facts;
    ASSERT_TRUE(facts);
    EXPECT_EQ(pictureOf(*facts)->pictureFault, "too large");
  }  // the prober is ended and reaped here, so its peak memory is counted below
  rusage children{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 512L * 1024L) << "kilobytes at the peak of the largest child";
}

// Where the prober cannot run, ffprobe answers in its place with the same bound: a picture past
// it is not decoded, and the cover is not kept; a good cover is.
TEST_F(HostilePictures, FfprobeInTheProbersPlaceDecodesNoPicturePastTheBound) {
  const std::string huge = pngStating(16000, 16000);
  const struct {
    const char* name;
    fs::path file;
    bool kept;
  } cases[] = {
      {"a good cover", mp3With("good.mp3", jpeg_), true},
      {"ten covers stating 16000 by 16000",
       mp3With("ten.mp3", huge, std::vector<std::string>(9, huge)), false},
  };
  host::InputProber ffprobeOnly({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<platform::RegularFile> source = platform::RegularFile::open(c.file);
    ASSERT_TRUE(source);
    const std::optional<host::InputFacts> facts = ffprobeOnly.probe(*source).facts;
    ASSERT_TRUE(facts);
    ASSERT_NE(facts->firstAudio(), nullptr);
    const host::ProbedStream* picture = pictureOf(*facts);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pictureFault.empty(), c.kept) << picture->pictureFault;
  }
}

// The audio of each converts; a cover that cannot be kept is left out and the job says so.
TEST_F(HostilePictures, TheAudioConvertsAndACoverThatCannotBeKeptIsLeftOutWithANote) {
  const struct {
    const char* name;
    fs::path file;
    const char* format;
    bool keepsCover;
  } cases[] = {
      {"a good cover to FLAC", mp3With("good.mp3", jpeg_), "flac", true},
      {"a cover stating 20000 by 20000 to FLAC", mp3With("huge.mp3", stating(20000, 20000)), "flac",
       false},
      {"the same to AAC", directory_ / "huge.mp3", "aac", false},
      {"a lying picture block to MP3", oggClaiming("claim.ogg"), "mp3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const host::JobEnd end = converted(c.file, c.format);
    ASSERT_EQ(end.state, host::JobState::done) << end.failure;
    ASSERT_TRUE(end.output);
    const nlohmann::json probe = host_test::probed(*end.output);
    if (c.file.extension() == ".mp3") {
      EXPECT_EQ(host_test::songTags(probe)["title"], "Song");
    }
    EXPECT_EQ(host_test::videoStreams(probe).size(), c.keepsCover ? 1U : 0U);
    EXPECT_EQ(end.note, c.keepsCover ? "" : "cover not kept: too large");
  }
}

}  // namespace
