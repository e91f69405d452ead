#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace split {

// One input encoded in parts, one thread each, and joined into one output that a player cannot
// tell from a whole-file encode with the same settings (README.md beside this file).

enum class SplitFormat { flac, mp3 };

struct SplitRequest {
  std::filesystem::path input;
  std::filesystem::path output;  // made only when every part succeeded; never replaced
  SplitFormat format = SplitFormat::flac;
  std::string setting;  // the format's setting as the settings file spells it: "5", "vbr-2"
  int parts = 2;        // at most; a short input gets fewer
  // outputDescriptor: when set, the output is written there from its start and `output` is not
  // used: the caller made that file (under a name of its own) and names it once complete.
  int outputDescriptor = -1;
  // tags: when set, the tags and pictures the caller wants in place of those read from the
  // input, as bytes: FLAC metadata blocks to follow STREAMINFO (the last flagged as last), or an
  // ID3v2 tag to go before the MP3's frames.
  std::optional<std::vector<std::uint8_t>> tags = std::nullopt;
};

// SplitTimes: the processor time of each stage, each taken on its own thread's clock, so that
// the work that cannot be shared among cores is seen apart from what is (the benchmark's use).
struct SplitTimes {
  std::chrono::nanoseconds decoding{0};     // before any part starts
  std::chrono::nanoseconds parts{0};        // every part's thread together (MD5 included)
  std::chrono::nanoseconds longestPart{0};  // the longest of them
  std::chrono::nanoseconds joining{0};      // after the last part: the join and the write
};

struct SplitOutcome {
  bool completed = false;    // false: stopped, and nothing was left behind
  int parts = 0;             // the parts it was encoded in
  std::int64_t samples = 0;  // decoded from the input, per channel: what the output holds
  SplitTimes times;
};

// SplitProgress: what a caller may watch from another thread while a file is encoded.
struct SplitProgress {
  std::atomic<std::int64_t> total{0};    // the input's samples, once decoded
  std::atomic<std::int64_t> encoded{0};  // samples encoded so far, all parts together
};

// encodeInParts: decodes `request.input` whole, cuts the samples into parts (FLAC on frame
// boundaries, MP3 on the whole file's frame grid), encodes them at once and joins them into
// `request.output`, written under a hidden name in its folder and linked to its name only when
// complete. A stop request ends every part and leaves nothing; a part that fails fails the whole,
// leaves nothing, and throws std::runtime_error with the reason.
SplitOutcome encodeInParts(const SplitRequest& request, const std::stop_token& stop,
                           SplitProgress& progress);

}  // namespace split
