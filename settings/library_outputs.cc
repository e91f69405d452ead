/*
 * Works out the folder tree that a chosen folder's outputs go into. plainFolder normalises both
 * folders so they compare the same way. treeRootFor picks the tree's root from the output
 * location. treeOutputPlaceFor adds the input folder's path below the chosen folder to that root,
 * and refuses any input that lies outside the chosen folder.
 */
#include "settings/library_outputs.h"

namespace settings {
namespace {

namespace fs = std::filesystem;

// plainFolder: `folder` without "." and ".." steps or a trailing "/", as its name is read.
fs::path plainFolder(const fs::path& folder) {
  fs::path plain = folder.lexically_normal();
  // A trailing slash leaves no filename ("/music/a/"), so parent_path gives "/music/a" and
  // filename() becomes "a". The root "/" has no relative path and is kept as it is.
  if (!plain.has_filename() && plain.has_relative_path()) plain = plain.parent_path();
  return plain;
}

}  // namespace

bool skipsConverted(const Settings& chosen) {
  return chosen.value(kOutputExisting) == kSkip;
}

std::optional<fs::path> treeRootFor(const fs::path& chosenFolder, const Settings& chosen) {
  const fs::path folder = plainFolder(chosenFolder);
  if (!folder.is_absolute() || !folder.has_filename()) return std::nullopt;
  switch (chosen.outputLocation()) {
    case OutputLocation::subfolder:
      return folder / chosen.subfolder();
    case OutputLocation::folder:
      if (chosen.folder().empty()) return std::nullopt;
      return chosen.folder() / folder.filename();
    case OutputLocation::beside:
      break;
  }
  return std::nullopt;
}

std::optional<OutputPlace> treeOutputPlaceFor(const fs::path& inputFolder,
                                              const fs::path& chosenFolder,
                                              const Settings& chosen) {
  const std::optional<fs::path> root = treeRootFor(chosenFolder, chosen);
  if (!root) return std::nullopt;
  // For /m/a/b chosen as /m this gives "a/b", and for the chosen folder itself it gives ".". It is
  // empty when the two paths share no common base.
  const fs::path below = plainFolder(inputFolder).lexically_relative(plainFolder(chosenFolder));
  if (below.empty()) return std::nullopt;
  for (const fs::path& step : below) {
    // A ".." step means the input lies above or beside the chosen folder, so it is not placed in
    // the tree.
    if (step == "..") return std::nullopt;
  }
  return OutputPlace{below == "." ? *root : (*root / below).lexically_normal(), true};
}

}  // namespace settings
