/*
 * Checks split::planParts against a table of cases. Each plan must run from sample 0 to the total
 * with no gap or overlap and no empty part. Every later part must start on the grid shifted by the
 * origin. A negative total, a zero count or a zero grid must throw.
 */
#include "converter/split/part_plan.h"

#include <gtest/gtest.h>

namespace {

struct PlanCase {
  const char* name;
  std::int64_t total;
  int count;
  std::int64_t grid;
  std::int64_t origin;
  std::int64_t minimumGrids;
  std::size_t expectedParts;
};

// Every plan covers the signal once, in order, and every boundary lies on the grid.
TEST(PartPlan, CoversTheSignalOnceWithBoundariesOnTheGrid) {
  const PlanCase cases[] = {
      {"even", 4608 * 100, 2, 4608, 0, 1, 2},
      {"odd tail", 4608 * 100 + 17, 3, 4608, 0, 1, 3},
      {"MP3 grid", 44100 * 60 + 5, 2, 1152, 576, 38, 2},
      {"too short for two", 1152 * 50, 2, 1152, 576, 38, 1},
      {"shorter than a grid", 100, 4, 4608, 0, 1, 1},
      {"more parts than grids", 4608 * 3, 8, 4608, 0, 1, 3},
  };
  for (const PlanCase& plan : cases) {
    SCOPED_TRACE(plan.name);
    const auto parts =
        split::planParts(plan.total, plan.count, plan.grid, plan.origin, plan.minimumGrids);
    ASSERT_EQ(parts.size(), plan.expectedParts);
    std::int64_t next = 0;
    for (std::size_t index = 0; index < parts.size(); ++index) {
      EXPECT_EQ(parts[index].begin, next);
      EXPECT_LT(parts[index].begin, parts[index].end);
      if (index > 0) {
        // The first part starts at 0, which need not lie on the grid: with origin 576 and grid
        // 1152, (0 - 576) % 1152 is -576.
        EXPECT_EQ((parts[index].begin - plan.origin) % plan.grid, 0);
      }
      next = parts[index].end;
    }
    EXPECT_EQ(next, plan.total);
  }
}

TEST(PartPlan, RefusesMeaninglessArguments) {
  // Called with three arguments, so origin and minimumGrids take their defaults.
  EXPECT_THROW(split::planParts(-1, 2, 1152), std::invalid_argument);
  EXPECT_THROW(split::planParts(1000, 0, 1152), std::invalid_argument);
  EXPECT_THROW(split::planParts(1000, 2, 0), std::invalid_argument);
}

}  // namespace
