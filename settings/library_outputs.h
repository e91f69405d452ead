#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "settings/settings.h"

// Where the outputs of a chosen folder go, and whether an output already made is made again:
// the settings that let a whole music library be converted, and converted again later.
namespace settings {

inline constexpr std::string_view kOutputExisting = "output.existing";
inline constexpr std::string_view kSkip = "skip";
inline constexpr std::string_view kNumber = "number";

// skipsConverted: `[output] existing = skip`: an input whose output is already there, newer
// than the input, is not converted again. With `number` it is, under "name 2.ext".
bool skipsConverted(const Settings& chosen);

// treeRootFor: where the files found in the chosen folder `chosenFolder` go, keeping their
// places below it: `folder` gives <output folder>/<its name>, `subfolder` gives
// <chosenFolder>/<subfolder> (as each input's subfolder is made in its own folder, a chosen
// folder's is made in it). nullopt where outputs go beside their inputs (`beside`, a `folder`
// not chosen) or the chosen folder has no name (the root).
std::optional<std::filesystem::path> treeRootFor(const std::filesystem::path& chosenFolder,
                                                 const Settings& chosen);

// treeOutputPlaceFor: the place of the outputs of an input in `inputFolder`, found in
// `chosenFolder`: the tree root and the input's folder's path below the chosen folder.
// nullopt when there is no tree root, or `inputFolder` is not below `chosenFolder` (then the
// input goes where a file chosen on its own goes: outputPlaceFor).
std::optional<OutputPlace> treeOutputPlaceFor(const std::filesystem::path& inputFolder,
                                              const std::filesystem::path& chosenFolder,
                                              const Settings& chosen);

}  // namespace settings
