#pragma once

#include <optional>
#include <string>

struct AVStream;

namespace prober {

// PictureCheck is what checking an embedded picture found: its size when it decodes within the
// bounds of prober/picture_limits.h, else why it cannot be kept ("too large", "cannot be read").
struct PictureCheck {
  int width = 0;
  int height = 0;
  std::string fault;
};

// checkPicture decodes the attached picture of `stream` (its packet, read with the file's
// headers) once, bounded: a picture whose bytes, stated size or decoded size pass the bounds is
// refused before anything of its size is allocated.
PictureCheck checkPicture(const AVStream& stream);

// statedSize: the width and height a PNG's or a JPEG's header states, without decoding it;
// nullopt for other bytes or a header cut short.
std::optional<std::pair<long long, long long>> statedSize(const unsigned char* data,
                                                          std::size_t size);

}  // namespace prober
