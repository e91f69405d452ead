/*
 * Checks setting values against a setting's allowed words and number range, spells the allowed
 * values out for messages, and turns each allowed value into the ffmpeg encoder arguments of its
 * format. The rows in formats.h point at the format_settings functions here. The argument
 * functions expect an allowed value and do not check it themselves. Each list starts with "-c:a"
 * and the encoder name, followed by an option and its value where the format has one.
 */
#include "exchange/formats.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace FinderConversion {
namespace {

// plainNumber: `text` as a whole number when it is written in plain decimal digits with no
// leading zero ("0" itself excepted).
std::optional<int> plainNumber(std::string_view text) {
  // Nine digits at most keep every accepted text below 1,000,000,000, which fits in int, so
  // from_chars cannot overflow here. "07" is refused so that each number has one spelling, while
  // "0" itself passes.
  if (text.empty() || text.size() > 9 || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  int number = 0;
  // from_chars refuses a leading '+' or space, and the end check below refuses trailing text such
  // as "7k".
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::vector<std::string> encoder(std::string_view codec, std::string_view option,
                                 std::string value) {
  return {"-c:a", std::string(codec), std::string(option), std::move(value)};
}

}  // namespace

bool AllowedValues::allows(std::string_view value) const {
  // Words are matched exactly and before any number. For WAV, "16" is accepted as a word, not as a
  // range value, because the WAV range is empty.
  if (std::find(words.begin(), words.end(), value) != words.end()) return true;
  const std::optional<int> number = plainNumber(value);
  // For the AAC setting (96 to 320), "192" passes, while "95" and "0192" fail.
  return number && lowest <= *number && *number <= highest;
}

std::string AllowedValues::described() const {
  std::vector<std::string> parts(words.begin(), words.end());
  // The default range 1..0 is empty, so a setting with words only gets no number clause.
  if (lowest <= highest) {
    parts.push_back("a whole number from " + std::to_string(lowest) + " to " +
                    std::to_string(highest));
  }
  std::string text;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    // Commas join the parts and " or " comes before the last one, so {"16","24","source"} gives
    // "16, 24 or source". A single part stands alone, and no words with no range give an empty
    // text.
    if (index > 0) text += index + 1 == parts.size() ? " or " : ", ";
    text += parts[index];
  }
  return text;
}

namespace format_settings {

std::string_view pcmEncoderFor(SourceDepth source) {
  // An unknown depth (0 or less) falls back to 16-bit PCM, as does any depth above 32 further
  // down.
  if (source.bits <= 0) return "pcm_s16le";
  if (source.bits <= 8) return "pcm_u8";  // WAV keeps 8-bit samples unsigned
  if (source.bits <= 16) return "pcm_s16le";
  if (source.bits <= 24) return "pcm_s24le";
  if (source.bits <= 32) return "pcm_s32le";
  return "pcm_s16le";
}

std::vector<std::string> wavArguments(std::string_view bits, SourceDepth source) {
  // Only "source" reads the input's depth. "24" chooses pcm_s24le, and every other value,
  // including the allowed "16", gives pcm_s16le, the same list as format_arguments::kWav.
  if (bits == kFromSource) return {"-c:a", std::string(pcmEncoderFor(source))};
  return {"-c:a", bits == "24" ? "pcm_s24le" : "pcm_s16le"};
}

std::vector<std::string> mp3Arguments(std::string_view quality, SourceDepth /*source*/) {
  // "vbr-N": LAME's variable bit rate at quality N; "cbr-B": a constant B kbit/s.
  const std::string_view number = quality.substr(std::min<std::size_t>(4, quality.size()));
  if (quality.starts_with("cbr-")) {
    return encoder("libmp3lame", "-b:a", std::string(number) + "k");
  }
  // Any value not starting with "cbr-" is taken as VBR: "vbr-2" gives -c:a libmp3lame -q:a 2, the
  // same list as format_arguments::kMp3.
  return encoder("libmp3lame", "-q:a", std::string(number));
}

std::vector<std::string> aacArguments(std::string_view bitrate, SourceDepth /*source*/) {
  // The value is in kbit/s, so "192" becomes -b:a 192k.
  return encoder("aac", "-b:a", std::string(bitrate) + "k");
}

std::vector<std::string> flacArguments(std::string_view compression, SourceDepth /*source*/) {
  return encoder("flac", "-compression_level", std::string(compression));
}

std::vector<std::string> oggArguments(std::string_view quality, SourceDepth /*source*/) {
  return encoder("libvorbis", "-q:a", std::string(quality));
}

std::vector<std::string> opusArguments(std::string_view bitrate, SourceDepth /*source*/) {
  return encoder("libopus", "-b:a", std::string(bitrate) + "k");
}

bool wavAsksForSourceDepth(std::string_view bits) {
  return bits == kFromSource;
}
bool neverAsksForSourceDepth(std::string_view /*value*/) {
  return false;
}

}  // namespace format_settings
}  // namespace FinderConversion
