#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "converter/split/large_buffer.h"

namespace split {

// EmbeddedPicture: an input's attached picture (a cover), its image bytes as they are.
struct EmbeddedPicture {
  std::string codec;     // ffmpeg's name: "mjpeg", "png"
  std::string typeName;  // ffmpeg's "comment" of the picture stream: "Cover (front)"
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> data;
};

// DecodedAudio: an input decoded whole, so that its length is what the decoder gives, never what
// a header claims (a WAV's size field, a VBR MP3 without its Xing frame). Samples are
// interleaved, each the integer at `bits` bits: 16-bit ones in `narrow` (half the memory to
// fill, and the bytes FLAC's MD5 is taken over), deeper ones in `wide`.
struct DecodedAudio {
  int sampleRate = 0;
  int channels = 0;
  int bits = 0;  // 16 or 24 (8-bit inputs are widened to 16, floating-point ones made 24-bit)
  std::vector<std::int16_t, LargeBufferAllocator<std::int16_t>> narrow;
  std::vector<std::int32_t, LargeBufferAllocator<std::int32_t>> wide;
  std::map<std::string, std::string> tags;  // the container's and the audio stream's tags
  std::vector<EmbeddedPicture> pictures;

  // sampleCount: every channel's samples together.
  std::size_t sampleCount() const { return bits == 16 ? narrow.size() : wide.size(); }
  // sample: the interleaved sample at `index`.
  std::int32_t sample(std::size_t index) const { return bits == 16 ? narrow[index] : wide[index]; }
  std::int64_t frames() const {
    return channels > 0 ? static_cast<std::int64_t>(sampleCount()) / channels : 0;
  }
};

// decodeAudio: the first audio stream of `input`, decoded to its last sample. Throws
// std::runtime_error with a sentence for a file that has no audio, cannot be opened, or whose
// audio stops decoding part-way (a file with a damaged middle is not silently shortened). A
// 16- or 24-bit PCM WAV is read without a decoder (readWavSamples). Once `stop` is requested it
// returns early with part of the samples; the caller looks at `stop` before using them.
DecodedAudio decodeAudio(const std::filesystem::path& input, const std::stop_token& stop = {});

// takesInParts: whether the first audio stream of `input`, as its headers describe it, can be
// encoded in parts to FLAC (`mp3` false: up to 8 channels, up to 24 bits) or MP3 (one or two
// channels at 32, 44.1 or 48 kHz, up to 24 bits), so that a caller can choose a whole-file
// encode before anything runs. Reads headers only (a few milliseconds).
bool takesInParts(const std::filesystem::path& input, bool mp3);

}  // namespace split
