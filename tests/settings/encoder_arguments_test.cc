// Each format's one setting, from the format table: the values it takes, the ffmpeg arguments
// each gives, and that the defaults convert exactly as a converter without settings does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/formats.h"
#include "platform/core/spawn.h"
#include "settings/keys.h"
#include "settings/settings.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using FinderConversion::findFormat;
using FinderConversion::Format;
using Arguments = std::vector<std::string>;

// One raw value for one dotted key, as a hand-written file might hold it; allowed says whether
// valueFault must accept it.
struct ValueCase {
  const char* key;
  const char* value;
  bool allowed;
};

// Every key's edges and the spellings a hand-written file gets wrong.
constexpr ValueCase kValues[] = {
    {"mp3.quality", "vbr-0", true},
    {"mp3.quality", "vbr-9", true},
    {"mp3.quality", "cbr-128", true},
    {"mp3.quality", "cbr-320", true},
    {"mp3.quality", "vbr-10", false},
    {"mp3.quality", "cbr-100", false},
    {"mp3.quality", "VBR-2", false},
    {"mp3.quality", "2", false},
    {"mp3.quality", "", false},
    {"aac.bitrate", "96", true},
    {"aac.bitrate", "320", true},
    {"aac.bitrate", "200", true},
    {"aac.bitrate", "95", false},
    {"aac.bitrate", "321", false},
    {"aac.bitrate", "0192", false},
    {"aac.bitrate", "+192", false},
    {"aac.bitrate", "192k", false},
    {"aac.bitrate", " 192", false},
    {"aac.bitrate", "99999999999", false},
    {"ogg.quality", "0", true},
    {"ogg.quality", "10", true},
    {"ogg.quality", "11", false},
    {"ogg.quality", "-1", false},
    {"ogg.quality", "5.5", false},
    {"flac.compression", "0", true},
    {"flac.compression", "12", true},
    {"flac.compression", "13", false},
    {"wav.bits", "16", true},
    {"wav.bits", "24", true},
    {"wav.bits", "source", true},
    {"wav.bits", "32", false},
    {"wav.bits", "8", false},
    {"output.location", "beside", true},
    {"output.location", "subfolder", true},
    {"output.location", "folder", true},
    {"output.location", "elsewhere", false},
    {"output.subfolder", "Converted", true},
    {"output.subfolder", "My MP3s", true},
    {"output.subfolder", "", false},
    {"output.subfolder", ".", false},
    {"output.subfolder", "..", false},
    {"output.subfolder", "a/b", false},
    {"output.subfolder", "a\nb", false},
    {"output.subfolder", "\xff", false},
    {"output.folder", "/srv/music", true},
    {"output.folder", "", true},
    {"output.folder", "music", false},
    {"output.folder", "/a\nb", false},
    {"originals.after", "keep", true},
    {"originals.after", "trash", true},
    {"originals.after", "delete", false},
    {"jobs.parallel", "0", true},
    {"jobs.parallel", "1", true},
    {"jobs.parallel", "64", true},
    {"jobs.parallel", "65", false},
    {"jobs.parallel", "-1", false},
    {"ogg.codec", "vorbis", true},
    {"ogg.codec", "opus", true},
    {"ogg.codec", "Opus", false},
    {"ogg.codec", "flac", false},
    {"ogg.opus-bitrate", "64", true},
    {"ogg.opus-bitrate", "256", true},
    {"ogg.opus-bitrate", "63", false},
    {"ogg.opus-bitrate", "257", false},
    {"ogg.opus-bitrate", "128k", false},
    {"loudness.tags", "off", true},
    {"loudness.tags", "track", true},
    {"loudness.tags", "album", true},
    {"loudness.tags", "on", false},
    {"loudness.tags", "", false},
};

// For each case the key must be known. valueFault returns nothing on acceptance; a refusal must be
// one line that starts with the key and the quoted value and ends with the key's own description
// of what it takes.
TEST(SettingKeys, TakeTheirValuesAndRefuseOthersNamingWhatTheyTake) {
  for (const ValueCase& c : kValues) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    const settings::Key* key = settings::findKey(c.key);
    ASSERT_NE(key, nullptr);
    const std::optional<std::string> fault = settings::valueFault(*key, c.value);
    EXPECT_EQ(!fault.has_value(), c.allowed) << fault.value_or("");
    if (!fault) continue;
    EXPECT_EQ(fault->find('\n'), std::string::npos) << "one line";
    EXPECT_TRUE(fault->starts_with(std::string(c.key) + " cannot be \"")) << *fault;
    EXPECT_TRUE(fault->ends_with("it takes " + key->described())) << *fault;
  }
  // Each default is one of its key's values, and each word of a key is named when refused.
  for (const settings::Key& key : settings::keys()) {
    // Each default must pass its own key's check, and the refusal of "nonsense", taken to be no
    // key's value, must name every word in key.allowed.words.
    SCOPED_TRACE(key.dotted());
    EXPECT_FALSE(settings::valueFault(key, key.defaultValue));
    const std::string fault = settings::valueFault(key, "nonsense").value_or("");
    for (const std::string_view word : key.allowed.words) {
      EXPECT_NE(fault.find(word), std::string::npos) << word;
    }
  }
  // The refusal of an unknown name lists every dotted key, so a new key shows up in it without
  // further changes.
  const std::string unknown = settings::keyFault("mp3.bitrate");
  for (const settings::Key& key : settings::keys()) {
    EXPECT_NE(unknown.find(key.dotted()), std::string::npos) << key.dotted();
  }
  EXPECT_EQ(settings::findKey("mp3.bitrate"), nullptr);
  // Lookup needs the full group.name form: a group name on its own is not a key.
  EXPECT_EQ(settings::findKey("mp3"), nullptr);
}

// formatKey gives each format's one setting. Its value, plus the source's bit depth for WAV,
// selects the ffmpeg codec arguments.
TEST(FormatSettings, EachValueGivesItsEncoderArguments) {
  struct Case {
    const char* format;
    const char* value;
    int sourceBits;
    Arguments expected;
  };
  // WAV "16" and "24" ignore the source depth (16 taken from a 24-bit source gives pcm_s16le).
  // "source" follows it: 8 gives the unsigned pcm_u8, and 0 falls back to 16-bit.
  const Case cases[] = {
      {"mp3", "vbr-0", 0, {"-c:a", "libmp3lame", "-q:a", "0"}},
      {"mp3", "vbr-9", 0, {"-c:a", "libmp3lame", "-q:a", "9"}},
      {"mp3", "cbr-128", 0, {"-c:a", "libmp3lame", "-b:a", "128k"}},
      {"mp3", "cbr-320", 0, {"-c:a", "libmp3lame", "-b:a", "320k"}},
      {"aac", "96", 0, {"-c:a", "aac", "-b:a", "96k"}},
      {"aac", "320", 0, {"-c:a", "aac", "-b:a", "320k"}},
      {"ogg", "0", 0, {"-c:a", "libvorbis", "-q:a", "0"}},
      {"ogg", "10", 0, {"-c:a", "libvorbis", "-q:a", "10"}},
      {"flac", "0", 0, {"-c:a", "flac", "-compression_level", "0"}},
      {"flac", "12", 0, {"-c:a", "flac", "-compression_level", "12"}},
      {"wav", "16", 24, {"-c:a", "pcm_s16le"}},
      {"wav", "24", 16, {"-c:a", "pcm_s24le"}},
      {"wav", "source", 8, {"-c:a", "pcm_u8"}},
      {"wav", "source", 16, {"-c:a", "pcm_s16le"}},
      {"wav", "source", 24, {"-c:a", "pcm_s24le"}},
      {"wav", "source", 32, {"-c:a", "pcm_s32le"}},
      {"wav", "source", 0, {"-c:a", "pcm_s16le"}},  // a lossy input has no depth of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.value + " from " + std::to_string(c.sourceBits));
    const Format* format = findFormat(c.format);
    ASSERT_NE(format, nullptr);
    settings::Settings chosen;
    chosen.assign(settings::formatKey(*format), c.value);
    EXPECT_EQ(settings::encoderArgumentsFor(*format, chosen, {c.sourceBits}), c.expected);
    // Across these cases, only WAV set to "source" needs the source's depth, so only then is it
    // asked for.
    EXPECT_EQ(settings::asksForSourceDepth(*format, chosen), std::string(c.value) == "source");
  }
}

// The Ogg row's Opus: `ogg.codec = opus` gives libopus at `ogg.opus-bitrate`, whatever the
// Vorbis quality says; `vorbis` gives the Vorbis quality's arguments, whatever the bit rate.
TEST(FormatSettings, TheOggCodecChoosesBetweenVorbisAndOpus) {
  struct Case {
    const char* codec;
    const char* opusBitrate;
    Arguments expected;
  };
  // The vorbis row sets the Opus bit rate to 64, which is ignored. "-q:a 5" comes from ogg.quality
  // left at its default, as nothing here sets it.
  const Case cases[] = {
      {"vorbis", "64", {"-c:a", "libvorbis", "-q:a", "5"}},
      {"opus", "128", {"-c:a", "libopus", "-b:a", "128k"}},
      {"opus", "256", {"-c:a", "libopus", "-b:a", "256k"}},
  };
  const Format* ogg = findFormat("ogg");
  ASSERT_NE(ogg, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + c.opusBitrate);
    settings::Settings chosen;
    chosen.assign("ogg.codec", c.codec);
    chosen.assign("ogg.opus-bitrate", c.opusBitrate);
    EXPECT_EQ(settings::encoderArgumentsFor(*ogg, chosen), c.expected);
    // The shown name gains "(Opus)" only for the opus codec; vorbis keeps the plain format name.
    EXPECT_EQ(FinderConversion::shownNameWith(*ogg, c.codec),
              std::string(c.codec) == "opus" ? "OGG (Opus)" : "OGG");
  }
  EXPECT_EQ(settings::Settings().value("ogg.codec"), "vorbis");
  EXPECT_EQ(settings::Settings().value("ogg.opus-bitrate"), "128");
  EXPECT_EQ(settings::Settings().value("loudness.tags"), "off");
}

// encode converts a two-second stereo tone with `arguments` and returns the output's bytes.
std::string encode(const fs::path& folder, const Format& format, const Arguments& arguments,
                   const std::string& name) {
  // The name is part of the path, so the "fixed" and "chosen" encodes of one format write to
  // different files.
  const fs::path output = folder / (name + "." + std::string(format.extension));
  platform::SpawnOptions options;
  options.searchPath = true;
  // lavfi's sine source gives the same 440 Hz two-second input on every call; -ac 2 makes it
  // stereo and -nostdin keeps ffmpeg from reading the test's stdin.
  options.arguments = {"ffmpeg", "-nostdin", "-loglevel", "error",
                       "-f",     "lavfi",    "-i",        "sine=frequency=440:duration=2",
                       "-ac",    "2",        "-vn"};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  // ffmpeg takes the output file last, after the codec arguments.
  options.arguments.push_back(output.string());
  // A failed encode is recorded but not stopped on; the caller's empty check and byte comparison
  // then fail too.
  EXPECT_EQ(platform::ChildProcess::spawn(options).wait(), 0) << name;
  return test_support::readText(output);
}

TEST(FormatSettings, DefaultsConvertExactlyAsAConverterWithoutSettings) {
  test_support::TempDirectory folder("tonebrook-presets");
  const settings::Settings defaults;
  for (const Format& format : FinderConversion::kFormats) {
    SCOPED_TRACE(format.name);
    const Arguments fixed(format.encoderArguments.begin(), format.encoderArguments.end());
    // Defaults that give exactly the format's fixed argument list need no encoding. Only formats
    // whose defaults spell out extra arguments are converted both ways.
    const Arguments chosen = settings::encoderArgumentsFor(format, defaults);
    if (chosen == fixed) continue;
    // Where the default is spelt out (FLAC's level 5, ffmpeg's own default), ffmpeg must
    // write the same bytes.
    const std::string before = encode(folder.path(), format, fixed, "fixed");
    // Without this check, two failed encodes would compare as equal empty strings.
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(encode(folder.path(), format, chosen, "chosen"), before);
  }
}

TEST(OutputPlace, FollowsTheLocation) {
  struct Case {
    const char* name;
    const char* location;
    const char* subfolder;
    const char* folder;
    fs::path expected;
    bool made;
  };
  // "beside" writes into the input's own folder and never makes it. "subfolder" appends the
  // subfolder name, and "folder" uses output.folder; both are made when missing. "beside" ignores
  // output.folder even when one is set.
  const Case cases[] = {
      {"beside", "beside", "Converted", "", "/music/album", false},
      {"subfolder", "subfolder", "Converted", "", "/music/album/Converted", true},
      {"named subfolder", "subfolder", "MP3 copies", "", "/music/album/MP3 copies", true},
      {"folder", "folder", "Converted", "/srv/out", "/srv/out", true},
      {"beside ignores the folder", "beside", "Converted", "/srv/out", "/music/album", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Settings chosen;
    chosen.assign(settings::kOutputLocation, c.location);
    chosen.assign(settings::kOutputSubfolder, c.subfolder);
    chosen.assign(settings::kOutputFolder, c.folder);
    const settings::OutputPlace place = settings::outputPlaceFor("/music/album", chosen);
    EXPECT_EQ(place.folder, c.expected);
    EXPECT_EQ(place.madeWhenMissing, c.made);
  }
}

}  // namespace
