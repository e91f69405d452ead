// The version order that decides whether the set-up at login replaces a home's add-on.
#include "installer/addon_setup.h"

#include <gtest/gtest.h>

namespace {

// Numeric comparison ranks "1.0.9" below "1.0.10" and "1.2" below "1.10"; "1.0" and "1.0.0"
// compare equal, so neither counts as older.
TEST(OlderVersionTest, PartsCompareAsNumbersAndTrailingZerosDoNotCount) {
  const struct {
    const char* installed;
    const char* offered;
    // This is the expected result: true when the installed version ranks below the offered one.
    bool older;
  } cases[] = {
      {"1.0.0", "1.0.0", false},   {"1.0", "1.0.0", false},   {"1.0.0", "1.0", false},
      {"0.9", "1.0.0", true},      {"1.0.0", "0.9", false},   {"1.0.9", "1.0.10", true},
      {"1.0.10", "1.0.9", false},  {"1.2", "1.10", true},     {"1.0.0", "1.0.0.1", true},
      {"unknown", "1.0.0", false}, {"1.0.0", "1.0.0b", true}, {"", "1.0.0", true},
  };
  for (const auto& c : cases) {
    // Labels each failure with its pair, since the loop alone would not show which case failed.
    SCOPED_TRACE(std::string(c.installed) + " vs " + c.offered);
    EXPECT_EQ(host::olderVersion(c.installed, c.offered), c.older);
  }
}

}  // namespace
