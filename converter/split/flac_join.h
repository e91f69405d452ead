#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "converter/split/decoded_audio.h"

namespace split {

// FlacFrame: one encoded FLAC frame as an encoder gives it, header to CRC-16.
using FlacFrame = std::vector<std::uint8_t>;

// FlacStreamFacts: what the STREAMINFO block of the joined stream says of the whole signal.
struct FlacStreamFacts {
  int sampleRate = 0;
  int channels = 0;
  int bits = 0;
  int blockSize = 0;  // every frame's but the last one's
};

// renumberFlacFrame: `frame` (a frame of a fixed-block-size stream) with its coded frame number
// raised by `offset`: the number rewritten in its UTF-8-like coding (its length may change), the
// header's CRC-8 and the frame's CRC-16 computed again. Throws std::runtime_error for bytes that
// are not such a frame (no sync code, a variable-block-size frame, a header whose CRC-8 does not
// match).
FlacFrame renumberFlacFrame(std::span<const std::uint8_t> frame, std::uint64_t offset);

// flacStreamHead: what comes before the frames of `parts` (the frames of each part numbered on
// from the part before, renumberFlacFrame) in one FLAC stream: "fLaC", STREAMINFO with the total
// of `audio`'s samples, the smallest and largest frame and `md5` (flacMd5 of `audio`, the signal
// that was encoded), then the tags and pictures of `audio` written once, as a VORBIS_COMMENT and
// PICTURE blocks. The joined stream is this head and then every part's frames, in order.
// With `blocks`, those metadata blocks follow STREAMINFO instead (the caller's tags).
std::vector<std::uint8_t> flacStreamHead(
    const std::vector<std::vector<FlacFrame>>& parts, const FlacStreamFacts& facts,
    const DecodedAudio& audio, const std::array<std::uint8_t, 16>& md5,
    const std::optional<std::vector<std::uint8_t>>& blocks = std::nullopt);

// flacMd5: the MD5 of `audio`'s samples as STREAMINFO keeps it: interleaved, little-endian,
// each in as many bytes as its bits need.
std::array<std::uint8_t, 16> flacMd5(const DecodedAudio& audio);

}  // namespace split
