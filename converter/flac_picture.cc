/*
 * Builds the content of a FLAC PICTURE block from a FlacPicture, and maps ffmpeg's picture-type
 * names and decoder names to the block's type number and MIME type. flacPictureBlock writes the
 * fields in block order through appendNumber and appendText, so every number is four big-endian
 * bytes and every text is its byte length followed by its bytes.
 */
#include "converter/flac_picture.h"

#include <array>

namespace host {
namespace {

// Keeps only the low 32 bits of `number` and writes them most significant byte first: 1000 gives
// 00 00 03 E8.
void appendNumber(std::vector<std::uint8_t>& block, std::size_t number) {
  const auto value = static_cast<std::uint32_t>(number);
  for (int shift = 24; shift >= 0; shift -= 8) {
    block.push_back(static_cast<std::uint8_t>((value >> shift) & 0xffU));
  }
}

// No terminator follows the text; a reader finds its end from the length.
void appendText(std::vector<std::uint8_t>& block, std::string_view text) {
  appendNumber(block, text.size());
  block.insert(block.end(), text.begin(), text.end());
}

// The names ffmpeg reads and writes for the APIC picture types, in type order.
constexpr std::array<std::string_view, 21> kPictureTypeNames = {
    "Other",
    "32x32 pixels 'file icon'",
    "Other file icon",
    "Cover (front)",
    "Cover (back)",
    "Leaflet page",
    "Media (e.g. label side of CD)",
    "Lead artist/lead performer/soloist",
    "Artist/performer",
    "Conductor",
    "Band/Orchestra",
    "Composer",
    "Lyricist/text writer",
    "Recording Location",
    "During recording",
    "During performance",
    "Movie/video screen capture",
    "A bright coloured fish",
    "Illustration",
    "Band/artist logotype",
    "Publisher/Studio logotype",
};

constexpr std::uint32_t kFrontCover = 3;

}  // namespace

std::vector<std::uint8_t> flacPictureBlock(const FlacPicture& picture) {
  std::vector<std::uint8_t> block;
  // The 32 bytes are the eight four-byte numbers: type, two text lengths, width, height, depth,
  // colours and data length.
  block.reserve(32 + picture.mimeType.size() + picture.description.size() + picture.data.size());
  appendNumber(block, picture.type);
  appendText(block, picture.mimeType);
  appendText(block, picture.description);
  for (const std::uint32_t number :
       {picture.width, picture.height, picture.depth, picture.colours}) {
    appendNumber(block, number);
  }
  appendNumber(block, picture.data.size());
  block.insert(block.end(), picture.data.begin(), picture.data.end());
  return block;
}

// Exact, case-sensitive match against the table; the matching position is the type number.
std::uint32_t pictureTypeNamed(std::string_view name) {
  for (std::uint32_t type = 0; type < kPictureTypeNames.size(); ++type) {
    if (kPictureTypeNames[type] == name) return type;
  }
  // An unknown or empty name falls back to front cover.
  return kFrontCover;
}

std::string_view pictureMimeType(std::string_view codec) {
  if (codec == "png") return "image/png";
  if (codec == "mjpeg") return "image/jpeg";
  // An empty view means any other codec's picture is not embedded.
  return {};
}

}  // namespace host
