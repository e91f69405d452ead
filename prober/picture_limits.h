#pragma once

#include <cstddef>

// What an embedded picture (cover art) may take to be kept: the prober decodes at most one, the
// cover, within these bounds, and ffmpeg is told the same bound for every picture it looks at.
// Covers are a few hundred to a few thousand pixels a side; the bound keeps one decoded picture
// under 64 MiB while a hostile file may hold many that claim 16000 or 4294967295 pixels a side.
namespace prober {

// kLargestPicturePixels: width times height; ffmpeg's "max_pixels".
inline constexpr long long kLargestPicturePixels = 4096LL * 4096LL;
// kLargestPictureBytes: the picture's file as the input holds it.
inline constexpr std::size_t kLargestPictureBytes = std::size_t{8} << 20;

}  // namespace prober
