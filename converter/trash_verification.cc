/*
 * Decides, before an original goes to the Trash, whether its output can stand in for it, and words
 * the reason when it cannot. originalKeptReason compares two Holdings and returns the sentence of
 * the first check that fails; sameFormat and audioStreamsOf supply its inputs from the probe.
 * samplesPastHeader and decoderArguments decide how ffmpeg decodes a WAV whose samples run past
 * its header, and reachedSeconds reads the decoded length back from ffmpeg's -progress report.
 */
#include "converter/trash_verification.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace host {
namespace {

// secondsText: "10 s", or "9.6 s" where whole seconds would hide the difference.
std::string secondsText(double seconds, bool tenths) {
  char text[32];
  // snprintf cuts the text at the buffer's size, so a huge value shortens it rather than
  // overrunning it.
  std::snprintf(text, sizeof text, tenths ? "%.1f s" : "%.0f s", seconds);
  return text;
}

std::string lowerCase(std::string text) {
  for (char& c : text) {
    // Only ASCII letters change; other bytes, UTF-8 ones included, stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::uint32_t littleEndian32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool readAt(int fd, unsigned char* bytes, std::size_t count, std::uint64_t offset) {
  // A short read counts as a failure, so a partly filled buffer is never taken for a header.
  return ::pread(fd, bytes, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
}

}  // namespace

std::string originalKeptReason(bool sameFormat, const Holding& original, const Holding& output) {
  if (sameFormat) return "its output is in the same format";
  // A 0 here means the value could not be learnt, so there is nothing to compare.
  if (original.audioStreams <= 0 || original.decodedSeconds <= 0 || output.decodedSeconds <= 0) {
    return "its output could not be checked";
  }
  // Only fewer streams fail; an output with more streams than its original passes this check.
  if (output.audioStreams < original.audioStreams) {
    return "its output holds " + std::to_string(output.audioStreams) + " of " +
           std::to_string(original.audioStreams) + " tracks";
  }
  if (std::abs(output.decodedSeconds - original.decodedSeconds) > kDecodedTolerance) {
    // Example: 9.6 s against 10.2 s both round to 10, so tenths are shown ("9.6 s of the
    // original's 10.2 s"); 9 s against 10 s round apart and stay whole.
    const bool tenths = std::lround(output.decodedSeconds) == std::lround(original.decodedSeconds);
    return "its output lasts " + secondsText(output.decodedSeconds, tenths) + " of the original" +
           "\u2019s " + secondsText(original.decodedSeconds, tenths);
  }
  // A claimedSeconds of 0 means the header said nothing, and the check is skipped.
  if (original.claimedSeconds > 0 &&
      std::abs(original.claimedSeconds - original.decodedSeconds) > kDecodedTolerance) {
    const bool tenths =
        std::lround(original.claimedSeconds) == std::lround(original.decodedSeconds);
    return "the original lasts " + secondsText(original.decodedSeconds, tenths) +
           " but its header says " + secondsText(original.claimedSeconds, tenths);
  }
  return {};
}

int audioStreamsOf(const InputFacts& facts) {
  return static_cast<int>(std::count_if(facts.streams.begin(), facts.streams.end(),
                                        [](const ProbedStream& s) { return s.type == "audio"; }));
}

bool sameFormat(const std::filesystem::path& input, const std::optional<InputFacts>& facts,
                std::string_view formatName, std::string_view extension) {
  if (facts && !formatName.empty() && alreadyInFormat(*facts, formatName)) return true;
  const std::string suffix = lowerCase(input.extension().string());
  // Compared without case, so "Song.FLAC" matches "flac"; an empty extension never matches, not
  // even a file without a suffix.
  return !extension.empty() && suffix == "." + lowerCase(std::string(extension));
}

bool samplesPastHeader(int fd) {
  struct stat file {};
  // Any failed stat or read gives false: ffmpeg then reads only as far as the header says.
  if (::fstat(fd, &file) != 0) return false;
  const auto size = static_cast<std::uint64_t>(file.st_size);
  unsigned char header[12];
  if (!readAt(fd, header, sizeof header, 0) || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0) {
    return false;
  }
  std::uint64_t offset = 12;
  // Chunks are walked as ffmpeg walks them, to the "data" one; a file of more is not a WAV.
  for (int chunk = 0; chunk < 1024 && offset + 8 <= size; ++chunk) {
    unsigned char entry[8];
    if (!readAt(fd, entry, sizeof entry, offset)) return false;
    const std::uint64_t length = littleEndian32(entry + 4);
    // Example: a chunk at offset 36 with length 1001 ends at 36 + 8 + 1001 + 1 = 1046.
    const std::uint64_t end = offset + 8 + length + (length & 1);  // chunks are padded to even
    if (std::memcmp(entry, "data", 4) != 0) {
      offset = end;
      continue;
    }
    // With fewer than 8 bytes left after the data chunk, no chunk could follow, and the leftover
    // bytes are not counted as samples.
    if (end + 8 > size) return false;  // ends at the file's end, or a few stray bytes after
    unsigned char next[8];
    if (!readAt(fd, next, sizeof next, end)) return false;
    // A chunk that follows has a name of four printable letters and fits in the file.
    const bool named =
        std::all_of(next, next + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
    // True when the bytes after the data chunk are no plausible chunk: the name is not printable,
    // or the length runs past the file.
    return !(named && end + 8 + littleEndian32(next + 4) <= size);
  }
  return false;
}

std::vector<std::string> decoderArguments(std::string_view url, bool toTheEnd) {
  std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
  // -ignore_length must come before -i, because it applies to the input that follows it.
  if (toTheEnd) arguments.insert(arguments.end(), {"-ignore_length", "1"});
  arguments.insert(arguments.end(), {"-i", std::string(url), "-map", "0:a", "-progress", "pipe:1",
                                     "-nostats", "-f", "null", "-"});
  return arguments;
}

double reachedSeconds(std::string_view report) {
  constexpr std::string_view kKey = "out_time_us=";
  double reached = 0;
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string_view::npos) end = report.size();
    const std::string_view line = report.substr(start, end - start);
    if (line.starts_with(kKey)) {
      const double microseconds =
          std::strtod(std::string(line.substr(kKey.size())).c_str(), nullptr);
      // Each report block repeats out_time_us, so the last positive value wins; unparsable text
      // (strtod gives 0) keeps the previous one. "out_time_us=9600000" gives 9.6.
      if (microseconds > 0) reached = microseconds / 1e6;
    }
    // A last line with no newline sets end to the size, so start passes the end and the loop
    // stops.
    start = end + 1;
  }
  return reached;
}

}  // namespace host
