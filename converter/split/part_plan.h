#pragma once

#include <cstdint>
#include <vector>

namespace split {

// Part: the samples [begin, end) of the whole signal (in sample frames, one per channel set)
// that one part contributes to the joined output.
struct Part {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// planParts: `total` decoded samples cut into at most `count` parts of nearly equal length, each
// boundary a multiple of `grid` after `origin` (origin + k * grid), so that a part starts where
// a whole-file encoder would start a frame. Fewer parts when the signal is too short for each
// to hold at least `minimumGrids` grids; always at least one part; the parts cover [0, total)
// exactly, without gap or overlap.
std::vector<Part> planParts(std::int64_t total, int count, std::int64_t grid,
                            std::int64_t origin = 0, std::int64_t minimumGrids = 1);

}  // namespace split
