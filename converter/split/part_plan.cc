/*
 * Cuts a signal into near-equal parts whose inner boundaries sit on the grid after the origin; the
 * arguments are checked first and the last part takes whatever remains.
 */
#include "converter/split/part_plan.h"

#include <algorithm>
#include <stdexcept>

namespace split {

std::vector<Part> planParts(std::int64_t total, int count, std::int64_t grid, std::int64_t origin,
                            std::int64_t minimumGrids) {
  if (total < 0 || count < 1 || grid < 1 || origin < 0 || minimumGrids < 1) {
    throw std::invalid_argument("planParts: a negative length or a part count, grid below one");
  }
  // Whole grids after the origin; each part but the first starts on one of them.
  const std::int64_t grids = total > origin ? (total - origin) / grid : 0;
  const std::int64_t parts = std::clamp<std::int64_t>(grids / minimumGrids, 1, count);
  std::vector<Part> plan;
  std::int64_t begin = 0;
  for (std::int64_t index = 1; index <= parts; ++index) {
    // Example: 10 grids, 3 parts, grid 4096, origin 0: the ends are 3 × 4096, 6 × 4096 and then
    // total, since 10 × 1 / 3 = 3 and 10 × 2 / 3 = 6.
    const std::int64_t end = index == parts ? total : origin + grids * index / parts * grid;
    plan.push_back({begin, end});
    begin = end;
  }
  return plan;
}

}  // namespace split
