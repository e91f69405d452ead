#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// FlacPicture is one embedded picture as a FLAC PICTURE block describes it; Ogg Vorbis files
// carry the same block, Base64-encoded, in their METADATA_BLOCK_PICTURE comment.
struct FlacPicture {
  std::uint32_t type = 3;   // the ID3 APIC picture type; 3: front cover
  std::string mimeType;     // "image/png", "image/jpeg"
  std::string description;  // UTF-8, often empty
  std::uint32_t width = 0;  // pixels; 0 when not known (readers take it from the image)
  std::uint32_t height = 0;
  std::uint32_t depth = 0;         // bits per pixel; 0 when not known
  std::uint32_t colours = 0;       // of an indexed picture's palette; 0 for others
  std::vector<std::uint8_t> data;  // the image file's bytes
};

// flacPictureBlock: the PICTURE block's content (without the metadata block header), every
// number big-endian, as readers of METADATA_BLOCK_PICTURE expect it.
std::vector<std::uint8_t> flacPictureBlock(const FlacPicture& picture);

// pictureTypeNamed: the APIC picture type that ffmpeg names `name` in a picture stream's
// "comment" tag ("Cover (front)" is 3); 3 for an unknown or missing name.
std::uint32_t pictureTypeNamed(std::string_view name);

// pictureMimeType: the MIME type of a picture that ffmpeg decodes with `codec` ("png",
// "mjpeg"); empty for a codec the converter does not embed.
std::string_view pictureMimeType(std::string_view codec);

}  // namespace host
