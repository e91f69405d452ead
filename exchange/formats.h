#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/unicode.h"

// The output formats, each in one row: the name a request carries, the name people see in
// menus and notifications, the extension of its outputs, the ffmpeg arguments that encode it,
// and its one setting with the arguments each value gives. Validation, the file-manager
// entries, the notifications, the help texts, the settings and the converter all read this
// table, so a format is added or changed here alone.
namespace FinderConversion {

// AllowedValues: the values a setting takes: any of `words`, or a whole number from `lowest` to
// `highest` written in plain decimal digits (none when lowest > highest).
struct AllowedValues {
  std::span<const std::string_view> words;
  int lowest = 1;
  int highest = 0;

  // allows: `value` is one of the words, or the decimal form of a number in the range ("7",
  // never "07", "+7" or " 7": the file keeps one spelling of each value).
  bool allows(std::string_view value) const;
  // described: "16, 24 or source", "a whole number from 96 to 320", for messages and help.
  std::string described() const;
};

// SourceDepth: the bits per sample of a conversion's input, when the encoder arguments depend
// on it (WAV "source"): 0 when unknown (lossy and floating-point inputs have no integer depth).
struct SourceDepth {
  int bits = 0;
};

// FormatSetting: the one choice a format offers, `[<format name>] <key>` in the settings file,
// and what ffmpeg is told for each value.
struct FormatSetting {
  std::string_view key;
  AllowedValues allowed;
  std::string_view defaultValue;
  // encoderArguments: the ffmpeg arguments for an allowed `value` (after the input, before the
  // output). `source` matters only where asksForSourceDepth says so.
  std::vector<std::string> (*encoderArguments)(std::string_view value, SourceDepth source);
  // asksForSourceDepth: `value` needs the input's bits per sample, found at conversion time.
  bool (*asksForSourceDepth)(std::string_view value);
};

// FormatVariant: another codec a format's row offers in its container family, chosen by
// `[<format name>] <choiceKey>`: the first of `choices` is the row's own codec (the default),
// the second this variant. Requests keep naming the row; outputs, menus and notifications name
// the variant while it is chosen.
struct FormatVariant {
  std::string_view choiceKey;                 // "codec"
  std::span<const std::string_view> choices;  // {"vorbis", "opus"}
  std::string_view name;                      // how its outputs are judged: "opus"
  std::string_view shownName;                 // "OGG (Opus)"
  std::string_view extension;                 // "opus"
  FormatSetting setting;                      // its own one setting: `[ogg] opus-bitrate`
};

struct Format {
  std::string_view name;       // in requests and on the command line: "mp3"
  std::string_view shownName;  // in menus and notifications: "MP3"
  std::string_view extension;  // of its outputs, without the dot: "m4a" for aac
  // encoderArguments: the fixed arguments of a converter that reads no settings. The default
  // of `setting` gives the same output, byte for byte.
  std::span<const std::string_view> encoderArguments;  // after the input, before the output
  FormatSetting setting;
  const FormatVariant* variant = nullptr;  // the Ogg row's Opus; nullptr for the others
};

namespace format_settings {
// kFromSource: the WAV value that keeps the input's bits per sample.
inline constexpr std::string_view kFromSource = "source";
// pcmEncoderFor: the integer PCM encoder of a WAV with `source`'s depth: pcm_u8 up to 8 bits,
// then pcm_s16le, pcm_s24le, pcm_s32le; pcm_s16le when the depth is unknown or larger.
std::string_view pcmEncoderFor(SourceDepth source);

// What each value gives (exchange/formats.cc).
std::vector<std::string> wavArguments(std::string_view bits, SourceDepth source);
std::vector<std::string> mp3Arguments(std::string_view quality, SourceDepth source);
std::vector<std::string> aacArguments(std::string_view bitrate, SourceDepth source);
std::vector<std::string> flacArguments(std::string_view compression, SourceDepth source);
std::vector<std::string> oggArguments(std::string_view quality, SourceDepth source);
std::vector<std::string> opusArguments(std::string_view bitrate, SourceDepth source);
bool wavAsksForSourceDepth(std::string_view bits);
bool neverAsksForSourceDepth(std::string_view value);

inline constexpr std::array<std::string_view, 3> kWavBits = {"16", "24", kFromSource};
// LAME's VBR qualities (0 best) and the constant bit rates people ask for.
inline constexpr std::array<std::string_view, 15> kMp3Qualities = {
    "vbr-0", "vbr-1", "vbr-2",   "vbr-3",   "vbr-4",   "vbr-5",   "vbr-6",  "vbr-7",
    "vbr-8", "vbr-9", "cbr-128", "cbr-160", "cbr-192", "cbr-256", "cbr-320"};

// The defaults give today's outputs: LAME VBR 2, 192 kbit/s AAC, Vorbis quality 5, FLAC at
// ffmpeg's own default level 5, 16-bit WAV.
inline constexpr FormatSetting kWav = {
    "bits", {kWavBits}, "16", wavArguments, wavAsksForSourceDepth};
inline constexpr FormatSetting kMp3 = {
    "quality", {kMp3Qualities}, "vbr-2", mp3Arguments, neverAsksForSourceDepth};
inline constexpr FormatSetting kAac = {
    "bitrate", {{}, 96, 320}, "192", aacArguments, neverAsksForSourceDepth};
inline constexpr FormatSetting kFlac = {
    "compression", {{}, 0, 12}, "5", flacArguments, neverAsksForSourceDepth};
inline constexpr FormatSetting kOgg = {
    "quality", {{}, 0, 10}, "5", oggArguments, neverAsksForSourceDepth};
// Opus in Ogg (RFC 7845) through libopus, at 64 to 256 kbit/s.
inline constexpr FormatSetting kOpus = {
    "opus-bitrate", {{}, 64, 256}, "128", opusArguments, neverAsksForSourceDepth};
inline constexpr std::array<std::string_view, 2> kOggCodecs = {"vorbis", "opus"};
inline constexpr FormatVariant kOggOpus = {"codec",      {kOggCodecs}, "opus",
                                           "OGG (Opus)", "opus",       kOpus};
}  // namespace format_settings

namespace format_arguments {
inline constexpr std::array<std::string_view, 2> kWav = {"-c:a", "pcm_s16le"};
inline constexpr std::array<std::string_view, 4> kMp3 = {"-c:a", "libmp3lame", "-q:a", "2"};
inline constexpr std::array<std::string_view, 4> kAac = {"-c:a", "aac", "-b:a", "192k"};
inline constexpr std::array<std::string_view, 2> kFlac = {"-c:a", "flac"};
inline constexpr std::array<std::string_view, 4> kOgg = {"-c:a", "libvorbis", "-q:a", "5"};
}  // namespace format_arguments

// kFormats: every output format, in the order menus list them.
inline constexpr std::array<Format, 5> kFormats = {{
    {"wav", "WAV", "wav", format_arguments::kWav, format_settings::kWav},
    {"mp3", "MP3", "mp3", format_arguments::kMp3, format_settings::kMp3},
    {"aac", "AAC", "m4a", format_arguments::kAac, format_settings::kAac},
    {"flac", "FLAC", "flac", format_arguments::kFlac, format_settings::kFlac},
    {"ogg", "OGG", "ogg", format_arguments::kOgg, format_settings::kOgg,
     &format_settings::kOggOpus},
}};

// findFormat: the row named `name` (exactly, as requests spell it); nullptr for any other text.
constexpr const Format* findFormat(std::string_view name) {
  for (const Format& format : kFormats) {
    if (format.name == name) return &format;
  }
  return nullptr;
}

// shownNameOf: how menus and notifications name the format `name` (a row's, or a variant's:
// "opus" is "OGG (Opus)"); a name not in the table (none a valid request carries) is shown in
// upper case as it is.
inline std::string shownNameOf(std::string_view name) {
  if (const Format* format = findFormat(name)) return std::string(format->shownName);
  for (const Format& format : kFormats) {
    if (format.variant != nullptr && format.variant->name == name) {
      return std::string(format.variant->shownName);
    }
  }
  return platform::asciiUpperCase(name);
}

// shownNameWith: how menus name `format` when its variant choice is `choice` ("opus" gives
// "OGG (Opus)"; any other value, the row's own name).
inline std::string shownNameWith(const Format& format, std::string_view choice) {
  if (format.variant != nullptr && format.variant->choices.size() > 1 &&
      choice == format.variant->choices[1]) {
    return std::string(format.variant->shownName);
  }
  return std::string(format.shownName);
}

// formatNameList: "wav, mp3, aac, flac or ogg", for help texts.
inline std::string formatNameList() {
  std::string list;
  for (std::size_t index = 0; index < kFormats.size(); ++index) {
    if (index > 0) list += index + 1 == kFormats.size() ? " or " : ", ";
    list += kFormats[index].name;
  }
  return list;
}

}  // namespace FinderConversion
