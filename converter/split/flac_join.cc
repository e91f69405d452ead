/*
 * Joins FLAC frames that were encoded separately into one stream, by renumbering the frames and
 * writing a fresh stream head. renumberFlacFrame checks one fixed-block-size frame, shifts its
 * frame number by an offset and recomputes both checksums. flacMd5 hashes the whole decoded audio
 * the way STREAMINFO expects. flacStreamHead measures the given frames and writes the "fLaC"
 * marker and STREAMINFO. After that come either the caller's metadata blocks or a Vorbis comment
 * and picture blocks built from the decoded tags and pictures.
 */
#include "converter/split/flac_join.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <stdexcept>
#include <string>
#include <utility>

#include "converter/flac_picture.h"
#include "converter/split/crc.h"

extern "C" {
#include <libavformat/version.h>
#include <libavutil/bswap.h>
#include <libavutil/crc.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

namespace split {
namespace {

[[noreturn]] void notAFrame(const std::string& why) {
  throw std::runtime_error("not a FLAC frame of a fixed-block-size stream: " + why);
}

// codedNumber: FLAC's UTF-8-like coding of a frame number (up to 36 bits, 1 to 7 bytes).
std::vector<std::uint8_t> codedNumber(std::uint64_t number) {
  // A number below 128 is one plain byte. A longer code of n bytes holds 5n + 1 bits, from 11 bits
  // for two bytes up to 36 for seven, and the loop picks the shortest that fits. Example: 1000 =
  // 15 × 64 + 40 becomes 0xC0|15 = 0xCF, then 0x80|40 = 0xA8.
  if (number < 0x80) return {static_cast<std::uint8_t>(number)};
  int bytes = 2;
  while (bytes < 7 && number >= (std::uint64_t{1} << (5 * bytes + 1))) ++bytes;
  std::vector<std::uint8_t> coded(static_cast<std::size_t>(bytes));
  for (int index = bytes - 1; index > 0; --index) {
    coded[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(0x80 | (number & 0x3f));
    number >>= 6;
  }
  const unsigned lead = (0xff00U >> bytes) & 0xffU;
  coded[0] = static_cast<std::uint8_t>(lead | number);
  return coded;
}

// Writes the lowest `bytes` bytes of value, most significant first; higher bits are dropped.
void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xffU));
  }
}

void appendLittleEndian32(std::vector<std::uint8_t>& out, std::size_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xffU));
  }
}

// The block header is one byte, with the last-block flag in its top bit and the type below it,
// then a 24-bit content length. That is why content of 2^24 bytes or more throws.
void appendBlock(std::vector<std::uint8_t>& out, int type, bool last,
                 const std::vector<std::uint8_t>& content) {
  if (content.size() >= (1U << 24)) throw std::runtime_error("a FLAC metadata block too large");
  out.push_back(static_cast<std::uint8_t>((last ? 0x80 : 0) | type));
  appendBigEndian(out, content.size(), 3);
  out.insert(out.end(), content.begin(), content.end());
}

// STREAMINFO is 34 bytes: the minimum and maximum block size (equal, since blocks are fixed) and
// the minimum and maximum frame size in 24 bits each. Then comes one 64-bit word packing the
// sample rate (20 bits), channels minus one (3), bits minus one (5) and samples per channel (36),
// followed by the MD5. Example: a lone frame of 1000 samples with block size 4096 writes 1000 as
// the block size.
std::vector<std::uint8_t> streamInfo(const FlacStreamFacts& facts, std::size_t frames,
                                     std::size_t smallest, std::size_t largest, std::int64_t total,
                                     const std::array<std::uint8_t, 16>& md5) {
  std::vector<std::uint8_t> block;
  // One frame alone may be shorter than the block size; it is then the stream's only size.
  const auto blockSize = static_cast<std::uint64_t>(
      frames == 1 ? std::min<std::int64_t>(total, facts.blockSize) : facts.blockSize);
  appendBigEndian(block, blockSize, 2);
  appendBigEndian(block, blockSize, 2);
  appendBigEndian(block, smallest, 3);
  appendBigEndian(block, largest, 3);
  const std::uint64_t packed = (static_cast<std::uint64_t>(facts.sampleRate) << 44) |
                               (static_cast<std::uint64_t>(facts.channels - 1) << 41) |
                               (static_cast<std::uint64_t>(facts.bits - 1) << 36) |
                               static_cast<std::uint64_t>(total);
  appendBigEndian(block, packed, 8);
  block.insert(block.end(), md5.begin(), md5.end());
  return block;
}

// The vendor string is libavformat's identifier. Each tag becomes NAME=value with its key
// upper-cased, so two keys that differ only in case give two comments with the same name.
std::vector<std::uint8_t> vorbisComment(const DecodedAudio& audio) {
  std::vector<std::uint8_t> block;
  const std::string vendor = LIBAVFORMAT_IDENT;
  appendLittleEndian32(block, vendor.size());
  block.insert(block.end(), vendor.begin(), vendor.end());
  std::vector<std::string> comments;
  for (const auto& [key, value] : audio.tags) {
    std::string name = key;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char letter) { return static_cast<char>(std::toupper(letter)); });
    // The encoder's own name is the vendor string's; the input's would be wrong here.
    if (name == "ENCODER" || name.find('=') != std::string::npos) continue;
    std::string comment = name;
    comment += '=';
    comment += value;
    comments.push_back(std::move(comment));
  }
  appendLittleEndian32(block, comments.size());
  for (const std::string& comment : comments) {
    appendLittleEndian32(block, comment.size());
    block.insert(block.end(), comment.begin(), comment.end());
  }
  return block;
}

}  // namespace

FlacFrame renumberFlacFrame(std::span<const std::uint8_t> frame, std::uint64_t offset) {
  // Byte 0 must be 0xFF, and byte 1 must be 0xF8 or 0xF9. Its low bit marks variable block size,
  // whose header codes a sample number rather than a frame number, so such frames are rejected.
  if (frame.size() < 8 || frame[0] != 0xff || (frame[1] & 0xfe) != 0xf8) notAFrame("no sync code");
  if ((frame[1] & 0x01) != 0) notAFrame("a variable block size");
  std::size_t position = 4;
  const std::uint8_t lead = frame[position];
  int length = 1;
  std::uint64_t number = lead;
  // The number of leading ones in the lead byte gives the code length, and 0x7F >> length masks
  // its payload: 0xCF gives length 2 and payload 0x0F. Continuation bytes add their low 6 bits.
  if ((lead & 0x80) != 0) {
    length = std::countl_one(lead);
    if (length < 2 || length > 7) notAFrame("a malformed frame number");
    number = lead & (0x7fU >> length);
  }
  if (frame.size() < position + static_cast<std::size_t>(length) + 4) notAFrame("too short");
  for (int index = 1; index < length; ++index) {
    number = (number << 6) | (frame[position + static_cast<std::size_t>(index)] & 0x3fU);
  }
  position += static_cast<std::size_t>(length);
  const unsigned blockCode = frame[2] >> 4;
  const unsigned rateCode = frame[2] & 0x0fU;
  // Block size codes 6 and 7, and sample rate codes 12 to 14, put one or two extra bytes after the
  // frame number. The header CRC-8 follows them, so codes 7 and 13 move it 4 bytes further.
  const std::size_t blockBytes = blockCode == 6 ? 1U : blockCode == 7 ? 2U : 0U;
  const std::size_t rateBytes = rateCode == 12 ? 1U : (rateCode == 13 || rateCode == 14) ? 2U : 0U;
  const std::size_t extra = blockBytes + rateBytes;
  const std::size_t headerEnd = position + extra;  // where the CRC-8 is
  if (frame.size() < headerEnd + 3) notAFrame("too short");
  // The old CRC-8 must match before anything is rewritten. The old CRC-16 at the end is not
  // checked, only replaced.
  if (crc::flac8(frame.first(headerEnd)) != frame[headerEnd])
    notAFrame("its header CRC-8 is wrong");

  FlacFrame renumbered(frame.begin(), frame.begin() + 4);
  // Adding the offset can lengthen the code. Frame 127 with offset 1 becomes the two-byte 128, so
  // a renumbered frame may be longer than its input.
  const std::vector<std::uint8_t> coded = codedNumber(number + offset);
  renumbered.insert(renumbered.end(), coded.begin(), coded.end());
  renumbered.insert(renumbered.end(), frame.begin() + static_cast<std::ptrdiff_t>(position),
                    frame.begin() + static_cast<std::ptrdiff_t>(headerEnd));
  renumbered.push_back(crc::flac8(renumbered));
  // The body is copied without the old trailing CRC-16, and the new one is computed over the
  // rebuilt header and body.
  renumbered.insert(renumbered.end(), frame.begin() + static_cast<std::ptrdiff_t>(headerEnd + 1),
                    frame.end() - 2);
  // libavutil's table-sliced CRC, as ffmpeg's FLAC encoder computes it: this runs over every
  // byte of the output.
  const std::uint16_t check = av_bswap16(static_cast<std::uint16_t>(
      av_crc(av_crc_get_table(AV_CRC_16_ANSI), 0, renumbered.data(), renumbered.size())));
  renumbered.push_back(static_cast<std::uint8_t>(check >> 8));
  renumbered.push_back(static_cast<std::uint8_t>(check & 0xffU));
  return renumbered;
}

std::array<std::uint8_t, 16> flacMd5(const DecodedAudio& audio) {
  // The int16 buffer's memory is already FLAC's little-endian byte order only on a little-endian
  // host, so it is hashed in place.
  static_assert(std::endian::native == std::endian::little, "16-bit samples are hashed as kept");
  std::array<std::uint8_t, 16> digest{};
  AVMD5* md5 = av_md5_alloc();
  if (md5 == nullptr) throw std::bad_alloc();
  av_md5_init(md5);
  if (audio.bits == 16) {
    // Kept as FLAC hashes them: little-endian, two bytes each.
    av_md5_update(md5, reinterpret_cast<const std::uint8_t*>(audio.narrow.data()),
                  audio.narrow.size() * sizeof(std::int16_t));
  } else {
    // Deeper samples contribute their lowest (bits + 7) / 8 bytes, low byte first, with two's
    // complement kept by the unsigned cast, so -1 at 24 bits hashes as FF FF FF. Samples are
    // packed 65,536 at a time, so the buffer is 196,608 bytes rather than a copy of the whole
    // audio.
    const int bytes = (audio.bits + 7) / 8;
    constexpr std::size_t kChunk = 1 << 16;
    std::vector<std::uint8_t> chunk(kChunk * static_cast<std::size_t>(bytes));
    for (std::size_t start = 0; start < audio.wide.size(); start += kChunk) {
      const std::size_t end = std::min(audio.wide.size(), start + kChunk);
      std::uint8_t* target = chunk.data();
      for (std::size_t index = start; index < end; ++index) {
        const auto value = static_cast<std::uint32_t>(audio.wide[index]);
        for (int byte = 0; byte < bytes; ++byte) {
          *target++ = static_cast<std::uint8_t>((value >> (8 * byte)) & 0xffU);
        }
      }
      av_md5_update(md5, chunk.data(), static_cast<std::size_t>(target - chunk.data()));
    }
  }
  av_md5_final(md5, digest.data());
  av_free(md5);
  return digest;
}

std::vector<std::uint8_t> flacStreamHead(const std::vector<std::vector<FlacFrame>>& parts,
                                         const FlacStreamFacts& facts, const DecodedAudio& audio,
                                         const std::array<std::uint8_t, 16>& md5,
                                         const std::optional<std::vector<std::uint8_t>>& blocks) {
  // Frame sizes are measured from the frames exactly as given, and an empty set of frames throws.
  std::size_t frames = 0;
  std::size_t smallest = SIZE_MAX;
  std::size_t largest = 0;
  for (const std::vector<FlacFrame>& part : parts) {
    for (const FlacFrame& frame : part) {
      smallest = std::min(smallest, frame.size());
      largest = std::max(largest, frame.size());
      ++frames;
    }
  }
  if (frames == 0) throw std::runtime_error("no FLAC frames to join");

  std::vector<std::uint8_t> stream = {'f', 'L', 'a', 'C'};
  // Supplied blocks follow STREAMINFO unchanged, and STREAMINFO is marked last only when there are
  // none; no tags or pictures are added in this case.
  if (blocks) {
    appendBlock(stream, 0, blocks->empty(),
                streamInfo(facts, frames, smallest, largest, audio.frames(), md5));
    stream.insert(stream.end(), blocks->begin(), blocks->end());
    return stream;
  }
  std::vector<std::vector<std::uint8_t>> pictures;
  // A picture whose codec has no MIME type (an empty result) is left out. Its type number comes
  // from its type name.
  for (const EmbeddedPicture& picture : audio.pictures) {
    const std::string_view mime = host::pictureMimeType(picture.codec);
    if (mime.empty()) continue;
    host::FlacPicture block;
    block.type = host::pictureTypeNamed(picture.typeName);
    block.mimeType = std::string(mime);
    block.width = static_cast<std::uint32_t>(picture.width);
    block.height = static_cast<std::uint32_t>(picture.height);
    block.data = picture.data;
    pictures.push_back(host::flacPictureBlock(block));
  }
  // The order is STREAMINFO (type 0), then VORBIS_COMMENT (4), marked last when there are no
  // pictures, then PICTURE blocks (6), with the last flag on the final one.
  appendBlock(stream, 0, false, streamInfo(facts, frames, smallest, largest, audio.frames(), md5));
  appendBlock(stream, 4, pictures.empty(), vorbisComment(audio));
  for (std::size_t index = 0; index < pictures.size(); ++index) {
    appendBlock(stream, 6, index + 1 == pictures.size(), pictures[index]);
  }
  return stream;
}

}  // namespace split
