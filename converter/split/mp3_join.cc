/*
 * Takes MPEG-1 Layer III streams apart into frames that each hold their own main data, and lays
 * such frames out again as one stream behind a Xing or Info frame carrying LAME's tag.
 * splitMp3Frames concatenates every frame's payload after its side information, then cuts each
 * frame's main data out of that by counting main_data_begin back from the frame's payload start.
 * layOutMp3 reverses this with a fresh reservoir, writes the audio first and builds the tag from
 * its frame offsets and CRC. windowsMeet checks block types across a seam.
 */
#include "converter/split/mp3_join.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "converter/split/crc.h"

namespace split {
namespace {

constexpr std::array<int, 15> kBitrates = {0,   32,  40,  48,  56,  64,  80, 96,
                                           112, 128, 160, 192, 224, 256, 320};
constexpr std::array<int, 3> kSampleRates = {44100, 48000, 32000};
constexpr std::size_t kMostReservoir = 511;  // main_data_begin has 9 bits

[[noreturn]] void notMpeg1(const std::string& why) {
  throw std::runtime_error("not an MPEG-1 Layer III stream the joiner takes: " + why);
}

int sampleRateOf(const std::array<std::uint8_t, 4>& header) {
  // The two sample-rate bits index kSampleRates; index 3 is rejected.
  const unsigned index = (header[2] >> 2) & 3U;
  if (index == 3) notMpeg1("a reserved sample rate");
  return kSampleRates[index];
}
bool isMono(const std::array<std::uint8_t, 4>& header) {
  return (header[3] >> 6) == 3;
}
std::size_t sideInfoSize(const std::array<std::uint8_t, 4>& header) {
  return isMono(header) ? 17 : 32;
}
std::size_t frameSize(const std::array<std::uint8_t, 4>& header) {
  const unsigned bitrate = header[2] >> 4;
  const unsigned padding = (header[2] >> 1) & 1U;
  // The four bit-rate bits index kBitrates and the padding bit adds one byte: index 9 (128) at
  // 44100 Hz gives 144000 × 128 / 44100 = 417 bytes, or 418 padded.
  return static_cast<std::size_t>(144000 * kBitrates[bitrate] / sampleRateOf(header)) + padding;
}
std::array<std::uint8_t, 4> withBitrate(std::array<std::uint8_t, 4> header, unsigned index) {
  // Only the top four bits of byte 2 change; the sample-rate, padding and private bits stay.
  header[2] = static_cast<std::uint8_t>((header[2] & 0x0fU) | (index << 4));
  return header;
}

// bitsAt: `count` bits of `bytes` from bit `offset`, most significant first.
unsigned bitsAt(std::span<const std::uint8_t> bytes, std::size_t offset, int count) {
  unsigned value = 0;
  for (int bit = 0; bit < count; ++bit, ++offset) {
    value = (value << 1) | ((static_cast<unsigned>(bytes[offset / 8]) >> (7 - offset % 8)) & 1U);
  }
  return value;
}

// mainDataBytes: the bytes the granules of a frame with `sideInfo` read (part2_3_length summed).
std::size_t mainDataBytes(std::span<const std::uint8_t> sideInfo, bool mono) {
  // Each of the two granules has one 59-bit block per channel whose first 12 bits are
  // part2_3_length; the bits are summed and rounded up to bytes, so 1001 bits need 126 bytes.
  const int channels = mono ? 1 : 2;
  std::size_t offset = mono ? 18 : 20;  // main_data_begin, private bits and scfsi
  std::size_t bits = 0;
  for (int granule = 0; granule < 2; ++granule) {
    for (int channel = 0; channel < channels; ++channel) {
      bits += bitsAt(sideInfo, offset, 12);
      offset += 59;
    }
  }
  return (bits + 7) / 8;
}

// Writes the low `bytes` bytes of value, most significant first; `out` must already reach at +
// bytes.
void putBigEndian(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, int bytes) {
  for (int index = 0; index < bytes; ++index) {
    out[at + static_cast<std::size_t>(index)] =
        static_cast<std::uint8_t>((value >> (8 * (bytes - 1 - index))) & 0xffU);
  }
}

// blockType: the block type of `granule`, `channel` (0 for a granule without window switching).
unsigned blockType(const Mp3Frame& frame, int granule, int channel) {
  const bool mono = isMono(frame.header);
  // The 59-bit blocks follow the 18 or 20 leading bits, granule by granule and channel by channel
  // within each: granule 1, channel 0 of a stereo frame starts at bit 20 + 118 = 138.
  const std::size_t start =
      (mono ? 18U : 20U) + 59U * static_cast<std::size_t>(granule * (mono ? 1 : 2) + channel);
  // part2_3_length, big_values, global_gain and scalefac_compress come first.
  if (bitsAt(frame.sideInfo, start + 33, 1) == 0) return 0;
  // The fields before it add up to 12 + 9 + 8 + 4 = 33 bits, so window_switching_flag is bit 33
  // and block_type the two bits after it.
  return bitsAt(frame.sideInfo, start + 34, 2);
}

}  // namespace

// Compares the last granule of `before` with the first of `after`; the channel count comes from
// `before` alone.
bool windowsMeet(const Mp3Frame& before, const Mp3Frame& after) {
  const int channels = isMono(before.header) ? 1 : 2;
  for (int channel = 0; channel < channels; ++channel) {
    const unsigned last = blockType(before, 1, channel);
    const unsigned first = blockType(after, 0, channel);
    const bool shortRight = last == 1 || last == 2;   // start, short
    const bool shortLeft = first == 2 || first == 3;  // short, stop
    // A short last granule (2) followed by a normal first one (0) gives true against false, so the
    // frames do not meet.
    if (shortRight != shortLeft) return false;
  }
  return true;
}

std::vector<Mp3Frame> splitMp3Frames(std::span<const std::uint8_t> stream) {
  struct Placed {
    Mp3Frame frame;
    std::size_t payloadStart = 0;  // in the payloads of the frames one after another
    std::size_t mainDataBegin = 0;
    std::size_t mainDataSize = 0;
  };
  // Two passes: a frame's main data can begin in earlier payloads and run on into later ones, so
  // every payload is concatenated before any main data is cut.
  std::vector<Placed> placed;
  std::vector<std::uint8_t> payloads;
  std::size_t position = 0;
  while (position < stream.size()) {
    if (stream.size() - position < 4) notMpeg1("a cut-off frame header");
    std::array<std::uint8_t, 4> header{};
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(position), 4, header.begin());
    if (header[0] != 0xff || (header[1] & 0xfeU) != 0xfa) notMpeg1("no MPEG-1 Layer III sync");
    // The side information is read right after the four header bytes, which holds only when no CRC
    // sits between them.
    if ((header[1] & 1U) == 0) notMpeg1("frames with a CRC");
    if ((header[2] >> 4) == 0 || (header[2] >> 4) == 15) notMpeg1("a free or bad bit rate");
    const std::size_t size = frameSize(header);
    const std::size_t side = sideInfoSize(header);
    // This size check comes after the rate index is vetted, so frameSize never sees index 0 or 15.
    if (stream.size() - position < size) notMpeg1("a cut-off frame");
    Placed frame;
    frame.frame.header = header;
    const auto sideStart = stream.begin() + static_cast<std::ptrdiff_t>(position + 4);
    frame.frame.sideInfo.assign(sideStart, sideStart + static_cast<std::ptrdiff_t>(side));
    // Main_data_begin counts back from this offset, so the first frame must have main_data_begin 0
    // or the split throws.
    frame.payloadStart = payloads.size();
    frame.mainDataBegin = bitsAt(frame.frame.sideInfo, 0, 9);
    frame.mainDataSize = mainDataBytes(frame.frame.sideInfo, isMono(header));
    if (frame.mainDataBegin > frame.payloadStart) notMpeg1("main data before the first frame");
    payloads.insert(payloads.end(), sideStart + static_cast<std::ptrdiff_t>(side),
                    stream.begin() + static_cast<std::ptrdiff_t>(position + size));
    placed.push_back(std::move(frame));
    position += size;
  }
  std::vector<Mp3Frame> frames;
  frames.reserve(placed.size());
  for (Placed& frame : placed) {
    // payloadStart 1000 and main_data_begin 200 put this frame's main data at byte 800 of the
    // concatenation.
    const std::size_t start = frame.payloadStart - frame.mainDataBegin;
    if (start + frame.mainDataSize > payloads.size()) notMpeg1("main data past the stream's end");
    const auto from = payloads.begin() + static_cast<std::ptrdiff_t>(start);
    frame.frame.mainData.assign(from, from + static_cast<std::ptrdiff_t>(frame.mainDataSize));
    frames.push_back(std::move(frame.frame));
  }
  return frames;
}

std::vector<std::uint8_t> layOutMp3(const std::vector<Mp3Frame>& frames, const Mp3TagFacts& facts) {
  if (frames.empty()) throw std::runtime_error("no MP3 frames to join");
  // The audio frames first, so that the tag can count them.
  std::vector<std::uint8_t> audio;
  std::vector<std::size_t> frameStarts;
  std::size_t payloadWritten = 0;  // payload bytes of the frames written so far
  std::size_t dataEnd = 0;         // where the last frame's main data ends, in those bytes
  std::vector<std::uint8_t> payloads;
  struct Layout {
    std::array<std::uint8_t, 4> header;
    std::size_t payloadStart;
    std::size_t payloadSize;
    std::size_t mainDataBegin;
  };
  std::vector<Layout> layout;
  layout.reserve(frames.size());
  for (const Mp3Frame& frame : frames) {
    std::array<std::uint8_t, 4> header = frame.header;
    // The data may start at most 511 bytes before this frame's payload and never before the
    // previous frame's data ends: with 1500 bytes written and data ending at 1200, begin is
    // max(1200, 989) = 1200.
    const std::size_t begin =
        std::max(dataEnd, payloadWritten - std::min(payloadWritten, kMostReservoir));
    const std::size_t side = sideInfoSize(header);
    // The room is the free bytes before this frame plus its own payload; while the data does not
    // fit, the bit-rate index goes up one step, and at index 14 the frame cannot be held.
    while (begin + frame.mainData.size() > payloadWritten + frameSize(header) - 4 - side) {
      const unsigned index = header[2] >> 4;
      if (index >= 14)
        throw std::runtime_error("an MP3 frame's main data does not fit at 320 kbit/s");
      header = withBitrate(header, index + 1);
    }
    const std::size_t payloadSize = frameSize(header) - 4 - side;
    // Zero-filled, so payload bytes no frame's data reaches are written as zeros.
    payloads.resize(payloadWritten + payloadSize, 0);
    std::copy(frame.mainData.begin(), frame.mainData.end(),
              payloads.begin() + static_cast<std::ptrdiff_t>(begin));
    // The last field is the distance from this frame's payload start back to its data, at most 511
    // by the choice of begin.
    layout.push_back({header, payloadWritten, payloadSize, payloadWritten - begin});
    dataEnd = begin + frame.mainData.size();
    payloadWritten += payloadSize;
  }
  for (std::size_t index = 0; index < frames.size(); ++index) {
    const Layout& place = layout[index];
    frameStarts.push_back(audio.size());
    audio.insert(audio.end(), place.header.begin(), place.header.end());
    std::vector<std::uint8_t> side = frames[index].sideInfo;
    // main_data_begin is the first 9 bits: its top 8 fill byte 0 and its low bit the top of byte
    // 1, so 301 gives 150 and a set top bit.
    side[0] = static_cast<std::uint8_t>(place.mainDataBegin >> 1);
    side[1] = static_cast<std::uint8_t>((side[1] & 0x7fU) | ((place.mainDataBegin & 1U) << 7));
    audio.insert(audio.end(), side.begin(), side.end());
    const auto from = payloads.begin() + static_cast<std::ptrdiff_t>(place.payloadStart);
    audio.insert(audio.end(), from, from + static_cast<std::ptrdiff_t>(place.payloadSize));
  }

  // The tag frame: the stream's own header at a bit rate whose frame holds the tag (LAME's
  // choice: the CBR rate itself, 128 kbit/s for VBR), its side information all zero.
  std::array<std::uint8_t, 4> tagHeader = frames.front().header;
  tagHeader[2] &= 0xfdU;  // no padding
  const std::size_t side = sideInfoSize(tagHeader);
  // The Xing fields start right after header and side information; they and the LAME fields need
  // 156 bytes.
  const std::size_t xing = 4 + side;
  constexpr std::size_t kTagBytes = 120 + 36;
  unsigned index = facts.vbr ? 9 : tagHeader[2] >> 4;
  tagHeader = withBitrate(tagHeader, index);
  while (frameSize(tagHeader) < xing + kTagBytes) tagHeader = withBitrate(tagHeader, ++index);
  std::vector<std::uint8_t> tag(tagHeader.begin(), tagHeader.end());
  tag.resize(frameSize(tagHeader), 0);
  // The byte count covers the tag frame as well as the audio.
  const std::size_t total = tag.size() + audio.size();
  std::memcpy(tag.data() + xing, facts.vbr ? "Xing" : "Info", 4);
  putBigEndian(tag, xing + 4, 0x0f, 4);  // frames, bytes, table of contents, quality
  putBigEndian(tag, xing + 8, frames.size(), 4);
  putBigEndian(tag, xing + 12, total, 4);
  for (std::size_t percent = 0; percent < 100; ++percent) {
    // Each entry takes the frame that percent of the way through by count and scales its offset in
    // the whole output to 256ths of total, capped at 255: with 1000 frames, entry 50 uses frame
    // 500.
    const std::size_t at = tag.size() + frameStarts[percent * frames.size() / 100];
    tag[xing + 16 + percent] =
        static_cast<std::uint8_t>(std::min<std::size_t>(255, at * 256 / total));
  }
  putBigEndian(tag, xing + 116, static_cast<std::uint64_t>(facts.quality), 4);
  const std::size_t lame = xing + 120;
  std::memcpy(tag.data() + lame, facts.encoder.data(),
              std::min<std::size_t>(9, facts.encoder.size()));
  tag[lame + 9] = static_cast<std::uint8_t>(facts.vbrMethod & 0x0f);  // tag revision 0
  tag[lame + 10] = static_cast<std::uint8_t>(std::clamp(facts.lowpassHz / 100, 0, 255));
  tag[lame + 19] = static_cast<std::uint8_t>(facts.athType & 0x0f);
  tag[lame + 20] = static_cast<std::uint8_t>(std::clamp(facts.bitrateByte, 0, 255));
  // Padding is what the frames decode beyond delay and signal: 100 frames, delay 576 and 114000
  // samples give 115200 − 576 − 114000 = 624. Delay and padding each get 12 bits.
  const std::int64_t padding = static_cast<std::int64_t>(frames.size()) * kMp3FrameSamples -
                               facts.encoderDelay - facts.samples;
  if (facts.encoderDelay < 0 || facts.encoderDelay > 4095 || padding < 0 || padding > 4095) {
    throw std::runtime_error("the joined MP3 frames do not hold the signal's samples");
  }
  // Delay in the upper 12 bits and padding in the lower 12 of three bytes.
  putBigEndian(
      tag, lame + 21,
      (static_cast<std::uint64_t>(facts.encoderDelay) << 12) | static_cast<std::uint64_t>(padding),
      3);
  const int rate = sampleRateOf(tagHeader);
  // Sample-rate code in the byte's top two bits: 1 for 44.1 kHz, 2 for 48 kHz, 0 otherwise.
  tag[lame + 24] = static_cast<std::uint8_t>(rate == 44100 ? 1 << 6 : rate == 48000 ? 2 << 6 : 0);
  putBigEndian(tag, lame + 28, total, 4);
  putBigEndian(tag, lame + 32, crc::lame16(audio), 2);
  // This CRC covers every byte of the tag frame before it, so it must be written after all other
  // fields.
  putBigEndian(tag, lame + 34, crc::lame16(std::span(tag).first(lame + 34)), 2);

  tag.insert(tag.end(), audio.begin(), audio.end());
  return tag;
}

}  // namespace split
