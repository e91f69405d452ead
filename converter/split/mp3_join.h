#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace split {

// Mp3Frame: one MPEG-1 Layer III frame taken apart: its header, its side information and its
// own main data (the bits its granules need, wherever the bit reservoir had put them).
struct Mp3Frame {
  std::array<std::uint8_t, 4> header{};
  std::vector<std::uint8_t> sideInfo;  // main_data_begin included; rewritten when laid out
  std::vector<std::uint8_t> mainData;
};

// splitMp3Frames: the frames of an MPEG-1 Layer III stream (no tag frame, no CRC), each with its
// main data gathered from the frames its main_data_begin reaches back into. Throws
// std::runtime_error for other bytes, or a frame that reaches before the stream's start.
std::vector<Mp3Frame> splitMp3Frames(std::span<const std::uint8_t> stream);

// windowsMeet: whether `after` may follow `before` without an audible seam: the window shape
// each granule's block type gives must agree where the two overlap (a long or stop granule's
// right half is long, so the next must be long or start; a start or short granule's is short,
// so the next must be short or stop), in every channel. Encodes of the same signal agree; a join
// where they do not would not cancel the transform's aliasing.
bool windowsMeet(const Mp3Frame& before, const Mp3Frame& after);

// Mp3TagFacts: what the LAME tag in front of a joined stream says.
struct Mp3TagFacts {
  bool vbr = true;
  int vbrMethod = 4;  // LAME's numbering: 1 CBR, 2 ABR, 3 VBR rh, 4 VBR mtrh
  int quality = 0;    // the Xing quality field
  int lowpassHz = 0;
  int athType = 0;
  int bitrateByte = 0;  // CBR: its bit rate; VBR: the lowest allowed (kbit/s, up to 255)
  int encoderDelay = 576;
  std::int64_t samples = 0;  // of the signal, per channel
  std::string encoder = "LAME3.100";
};

// layOutMp3: `frames` written one after another with a fresh bit reservoir: each frame's main
// data placed as early as the reservoir (511 bytes back, never before the end of the frame
// before) allows, main_data_begin set to match; a frame whose data does not fit in its own frame
// and the free room before it gets the next larger bit rate. In front, a Xing ("Info" for CBR)
// frame with LAME's tag: frame and byte counts, a table of contents, the encoder delay, the
// padding that makes the decoded length `facts.samples`, the music length and both CRC-16s.
std::vector<std::uint8_t> layOutMp3(const std::vector<Mp3Frame>& frames, const Mp3TagFacts& facts);

// kMp3FrameSamples: the samples of each MPEG-1 Layer III frame.
inline constexpr int kMp3FrameSamples = 1152;

}  // namespace split
