// Tags and cover art through real conversions: each kind of input to each output format, read
// back with ffprobe.
#include "converter/metadata_arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "converter/conversion.h"
#include "converter/engine.h"
#include "converter/request_choices.h"
#include "platform/core/base64.h"
#include "support/temp_directory.h"
#include "tests/host/media_files.h"

namespace {

// reencoding: the output format `name`, made even from an input already in it (which the
// converter otherwise skips), so that every pair of formats shows what it keeps.
host::OutputFormat reencoding(const std::string& name) {
  // Clearing the name is what makes the converter re-encode an input already in this format
  // instead of skipping it; the dereference expects `name` to be a format outputFormatFor knows.
  host::OutputFormat format = *host::outputFormatFor(name, {});
  format.name.clear();
  return format;
}

namespace fs = std::filesystem;
using host_test::makeMedia;
using test_support::readText;

// A one-second 440 Hz sine from lavfi. It always comes first in an ffmpeg command, so the sound is
// input 0 and a cover added by withCover is input 1.
const std::vector<std::string> kTone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};

// The song's tags as the sources carry them; RIFF INFO has no album artist nor disc number.
const std::vector<std::string> kTags = {"-metadata", "title=Tone · Ä",
                                        "-metadata", "artist=The Testers",
                                        "-metadata", "album=Fixtures",
                                        "-metadata", "album_artist=Various",
                                        "-metadata", "date=2021",
                                        "-metadata", "genre=Rock",
                                        "-metadata", "comment=Made by the test"};

// Parts are appended in the order given, and ffmpeg reads options by position, so input options
// must come before their `-i` and the output path must come last.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// FlacPictureBlock: a METADATA_BLOCK_PICTURE's content, read field by field.
struct FlacPictureBlock {
  // Only the fields the test compares are kept; the description, depth and colour count are read
  // past and dropped.
  std::uint32_t type = 0;
  std::string mimeType;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string data;
};

// Fields are big-endian 32-bit numbers, and strings are a length followed by that many bytes. Any
// field running past the end, or any bytes left after the data, gives nullopt.
std::optional<FlacPictureBlock> readPictureBlock(const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  // Reads four bytes at `at`, most significant first, and advances `at`; bytes 00 00 01 10 give
  // 272.
  auto number = [&]() -> std::optional<std::uint32_t> {
    if (at + 4 > bytes.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | bytes[at++];
    return value;
  };
  auto text = [&]() -> std::optional<std::string> {
    const std::optional<std::uint32_t> size = number();
    // A length reaching past the end fails here, before the bytes are copied.
    if (!size || at + *size > bytes.size()) return std::nullopt;
    std::string result(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + *size));
    at += *size;
    return result;
  };
  FlacPictureBlock block;
  // Each call advances the shared `at`, so these reads must stay in the block's field order.
  const auto type = number();
  const auto mime = text();
  const auto description = text();
  const auto width = number();
  const auto height = number();
  // If the first read fails, `&&` skips the second; the result is false either way.
  const bool depthAndColours = number() && number();  // not needed by readers
  const auto data = text();
  // `at != bytes.size()` rejects a block with bytes trailing its data.
  if (!type || !mime || !description || !width || !height || !depthAndColours || !data ||
      at != bytes.size()) {
    return std::nullopt;
  }
  return FlacPictureBlock{*type, *mime, *width, *height, *data};
}

// oggPictureComment: the METADATA_BLOCK_PICTURE comment of an Ogg file whose comment header
// fits one page (small pictures), decoded from Base64; nullopt when there is none.
std::optional<std::vector<std::uint8_t>> oggPictureComment(const fs::path& file) {
  // The whole file is read as bytes; only the first occurrence of the key is used.
  const std::string bytes = readText(file);
  const std::string key = "METADATA_BLOCK_PICTURE=";
  const std::size_t at = bytes.find(key);
  // Fewer than four bytes before the key leave no room for the length that precedes it.
  if (at == std::string::npos || at < 4) return std::nullopt;
  // The length counts the key and its value, so subtracting the key's size leaves the Base64 text.
  std::uint32_t length = 0;  // the comment's length, little-endian, just before it
  // Going from byte 3 down to 0 makes the byte nearest the key the most significant; 20 01 00 00
  // gives 288.
  for (int i = 3; i >= 0; --i) {
    length =
        (length << 8) | static_cast<unsigned char>(bytes[at - 4 + static_cast<std::size_t>(i)]);
  }
  // The length must at least cover the key and must stay inside the file.
  if (length < key.size() || at + length > bytes.size()) return std::nullopt;
  return platform::base64Decode(
      std::string_view(bytes).substr(at + key.size(), length - key.size()));
}

class TagsAndCover : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host_test::mediaToolsAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    // The two covers differ in size (16x16 and 24x16), so the width and height checks tell them
    // apart.
    ASSERT_TRUE(makeMedia(
        {"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", path("cover.png")}));
    ASSERT_TRUE(makeMedia(
        {"-f", "lavfi", "-i", "color=c=blue:s=24x16", "-frames:v", "1", path("cover.jpg")}));
  }
  std::string path(const std::string& name) const { return (directory_ / name).string(); }

  // withCover: ffmpeg arguments that add `cover` as the attached picture of the output.
  std::vector<std::string> withCover(const std::string& cover,
                                     std::vector<std::string> more = {}) const {
    // `-c:v copy` keeps the image bytes unchanged, so the embedded picture can be compared byte
    // for byte with the cover file.
    return joined({{"-i", path(cover), "-map", "0:a", "-map", "1:v", "-c:v", "copy",
                    "-disposition:v", "attached_pic"},
                   more});
  }

  // temporary_ is declared before directory_, so the folder exists when directory_ is initialised
  // from it.
  test_support::TempDirectory temporary_{"host-tags"};
  fs::path directory_ = temporary_.path();
};

TEST_F(TagsAndCover, EveryOutputKeepsTheTagsAndTheCoverItsContainerHolds) {
  // A stream comment on the picture, which ffprobe reports back as the picture's type.
  const std::vector<std::string> frontCover = {"-metadata:s:v", "comment=Cover (front)"};
  struct Source {
    const char* name;
    const char* file;
    std::vector<std::string> making;  // after the tone; empty: made by converting to Ogg
    const char* cover;                // nullptr: none
    bool albumArtistAndDisc;          // its container holds them
  };
  // The Ogg row names flac-source.flac as its file, so it must come after the FLAC row that makes
  // that file.
  const Source sources[] = {
      {"FLAC, totals in tags of their own, PNG cover", "flac-source.flac",
       joined({withCover("cover.png", frontCover),
               kTags,
               {"-metadata", "track=3", "-metadata", "TRACKTOTAL=12", "-metadata", "disc=1",
                "-metadata", "DISCTOTAL=2"}}),
       "cover.png", true},
      {"MP3 with ID3v2.4, PNG cover", "mp3-source.mp3",
       joined({withCover("cover.png", frontCover),
               kTags,
               {"-metadata", "track=3/12", "-metadata", "disc=1/2", "-c:a", "libmp3lame"}}),
       "cover.png", true},
      {"M4A, JPEG cover of no stated type", "m4a-source.m4a",
       joined({withCover("cover.jpg"),
               kTags,
               {"-metadata", "track=3/12", "-metadata", "disc=1/2", "-c:a", "aac"}}),
       "cover.jpg", true},
      {"Ogg Vorbis, tags on the stream, picture comment",
       "flac-source.flac",
       {},
       "cover.png",
       true},
      {"WAV, no cover", "wav-source.wav",
       joined({kTags, {"-metadata", "track=3/12", "-metadata", "disc=1/2"}}), nullptr, false},
      {"FLAC without a cover", "plain-source.flac",
       joined({kTags, {"-metadata", "track=3/12", "-metadata", "disc=1/2"}}), nullptr, true},
  };
  const struct {
    const char* format;
    bool picture;  // its container holds one
    bool vorbis;   // Vorbis comments: totals in tags of their own
  } targets[] = {
      {"wav", false, false}, {"mp3", true, false}, {"aac", true, false},
      {"flac", true, true},  {"ogg", true, true},
  };
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    fs::path input = directory_ / source.file;
    if (source.making.empty()) {
      // The Ogg source: the FLAC source converted by the converter, checked by the FLAC rows.
      std::optional<fs::path> ogg = host::convertFile(input, reencoding("ogg"));
      ASSERT_TRUE(ogg);
      input = directory_ / "ogg-source.ogg";
      fs::rename(*ogg, input);
    } else {
      // kTone comes first, so withCover's "-map 1:v" picks the cover.
      ASSERT_TRUE(makeMedia(joined({kTone, source.making, {input.string()}})));
    }
    // The cover's bytes are read once per source; the value stays empty and unused when the source
    // has no cover.
    const std::string cover = source.cover ? readText(directory_ / source.cover) : "";
    for (const auto& target : targets) {
      SCOPED_TRACE(target.format);
      const std::optional<fs::path> output = host::convertFile(input, reencoding(target.format));
      ASSERT_TRUE(output);
      const nlohmann::json probe = host_test::probed(*output);
      // A key missing here reads as empty at the check below, so an absent tag fails against its
      // expected value.
      std::map<std::string, std::string> tags = host_test::songTags(probe);

      std::map<std::string, std::string> expected = {
          {"title", "Tone · Ä"}, {"artist", "The Testers"}, {"album", "Fixtures"},
          {"date", "2021"},      {"genre", "Rock"},         {"comment", "Made by the test"}};
      // Vorbis-comment outputs split the totals, so track "3/12" becomes track 3 and tracktotal
      // 12. Other outputs join them, even from the FLAC source that keeps them apart.
      if (target.vorbis) {
        expected.insert({{"track", "3"}, {"tracktotal", "12"}});
      } else {
        expected.insert({"track", "3/12"});
      }
      // Album artist and disc are expected only when both the source and the target can hold them.
      // WAV output holds neither, like the WAV source.
      if (source.albumArtistAndDisc && std::string_view(target.format) != "wav") {
        expected.insert({"album_artist", "Various"});
        if (target.vorbis) {
          expected.insert({{"disc", "1"}, {"disctotal", "2"}});
        } else {
          expected.insert({"disc", "1/2"});
        }
      }
      // Only expected keys are checked; other tags may appear, except the MP4 ones below.
      for (const auto& [key, value] : expected) {
        EXPECT_EQ(tags[key], value) << key;
      }
      // An MP4's own facts stay in MP4 files.
      if (std::string_view(target.format) != "aac") {
        // These keys come from the M4A source's container and must not leak into other formats.
        for (const char* key : {"major_brand", "compatible_brands", "handler_name"}) {
          EXPECT_FALSE(tags.contains(key)) << key;
        }
      }

      // Attached pictures count as video streams here.
      const std::vector<nlohmann::json> pictures = host_test::videoStreams(probe);
      // Exactly one picture is expected when the source has a cover and the target can hold it. A
      // WAV target or a coverless source must end with none.
      if (source.cover != nullptr && target.picture) {
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0]["disposition"]["attached_pic"], 1);
        // Equal bytes mean the picture was copied, not re-encoded.
        EXPECT_EQ(host_test::embeddedPicture(*output), cover);
        if (std::string_view(target.format) != "aac") {  // MP4 has no picture types
          EXPECT_EQ(pictures[0]["tags"].value("comment", ""), "Cover (front)");
        }
      } else {
        EXPECT_TRUE(pictures.empty());
      }
      if (std::string_view(target.format) == "mp3") {
        // The explicit length 4 keeps the version byte in the compared string. The expected
        // version byte is 3, whatever version the MP3 source carried.
        EXPECT_EQ(readText(*output).substr(0, 4), std::string("ID3\x03", 4));
      }
      // In Ogg, the cover also lives in a Base64 picture comment; it is checked here against
      // ffprobe's view of it.
      if (std::string_view(target.format) == "ogg" && source.cover != nullptr) {
        const std::optional<std::vector<std::uint8_t>> comment = oggPictureComment(*output);
        ASSERT_TRUE(comment);
        const std::optional<FlacPictureBlock> block = readPictureBlock(*comment);
        ASSERT_TRUE(block);
        // Type 3 is expected from every source, including the M4A one, whose JPEG has no stated
        // type.
        EXPECT_EQ(block->type, 3u);
        EXPECT_EQ(block->mimeType,
                  std::string_view(source.cover).ends_with("png") ? "image/png" : "image/jpeg");
        EXPECT_EQ(block->data, cover);
        // pictures[0] exists because the check above required exactly one picture for an Ogg
        // target with a cover.
        EXPECT_EQ(block->width, pictures[0]["width"].get<std::uint32_t>());
        EXPECT_EQ(block->height, pictures[0]["height"].get<std::uint32_t>());
      }
      // Each output is removed once checked; the source stays for the remaining targets.
      fs::remove(*output);
    }
  }
}

// A real video is no cover: it is left out, and the sound and tags convert as ever.
TEST_F(TagsAndCover, AVideoIsNotTakenForACover) {
  const fs::path input = directory_ / "clip.mp4";
  // The lavfi test pattern is input 0 and the tone is input 1. The video is a real mpeg4 stream,
  // not marked as an attached picture.
  ASSERT_TRUE(makeMedia(
      joined({{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1"},
              kTone,
              {"-c:v", "mpeg4", "-c:a", "aac", "-metadata", "title=Clip", input.string()}})));
  for (const char* format : {"mp3", "aac", "flac", "ogg", "wav"}) {
    SCOPED_TRACE(format);
    const std::optional<fs::path> output = host::convertFile(input, reencoding(format));
    ASSERT_TRUE(output);
    const nlohmann::json probe = host_test::probed(*output);
    // The video is dropped for every format, including those that can hold a picture.
    EXPECT_TRUE(host_test::videoStreams(probe).empty());
    EXPECT_EQ(host_test::songTags(probe)["title"], "Clip");
  }
}

}  // namespace
