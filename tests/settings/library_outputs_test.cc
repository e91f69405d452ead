// Where a chosen folder's files go: its tree below the output place, rooted at its name.
#include "settings/library_outputs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The place is the base, then the chosen folder's own name, then the input's path below it: /m/Lib
// with /m/Lib/Artist/Album under /out gives /out/Lib/Artist/Album. For "subfolder" the base is the
// chosen folder plus the default Converted. There is no tree for beside, for an input that
// resolves outside the folder, or for the root, which has no name.
TEST(LibraryOutputs, AChosenFolderKeepsItsTreeUnderTheOutputPlace) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    fs::path chosenFolder;
    fs::path inputFolder;
    std::optional<fs::path> place;
  } cases[] = {
      {"one folder",
       {{"output.folder", "/out"}, {"output.location", "folder"}},
       "/m/Lib",
       "/m/Lib/Artist/Album",
       "/out/Lib/Artist/Album"},
      {"a file at the top of the folder",
       {{"output.folder", "/out"}, {"output.location", "folder"}},
       "/m/Lib",
       "/m/Lib",
       "/out/Lib"},
      {"the folder written with a final slash and a dot",
       {{"output.folder", "/out"}, {"output.location", "folder"}},
       "/m/./Lib/",
       "/m/Lib/Artist",
       "/out/Lib/Artist"},
      {"a subfolder is made in the chosen folder",
       {{"output.location", "subfolder"}},
       "/m/Lib",
       "/m/Lib/Artist/Album",
       "/m/Lib/Converted/Artist/Album"},
      {"beside: no tree", {}, "/m/Lib", "/m/Lib/Artist", std::nullopt},
      {"an input not below the folder",
       {{"output.location", "subfolder"}},
       "/m/Lib",
       "/m/Lib/../Other",
       std::nullopt},
      {"the root has no name",
       {{"output.folder", "/out"}, {"output.location", "folder"}},
       "/",
       "/m",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Settings chosen;
    // Pairs are assigned in the order listed, which puts output.folder ahead of
    // output.location=folder.
    for (const auto& [key, value] : c.settings) chosen.assign(key, value);
    const std::optional<settings::OutputPlace> place =
        settings::treeOutputPlaceFor(c.inputFolder, c.chosenFolder, chosen);
    ASSERT_EQ(place.has_value(), c.place.has_value());
    if (place) {
      EXPECT_EQ(place->folder, *c.place);
      // Every tree place that is found is one to create when missing, unlike beside.
      EXPECT_TRUE(place->madeWhenMissing);
    }
  }
}

}  // namespace
