/*
 * Decides from the selected items whether the menu is offered and which local paths its entries
 * pass on.
 */
#include "filemanagers/menu/selection.h"

#include <algorithm>

namespace filemanagers {

bool isMediaOrFolder(const SelectedItem& item) {
  return item.folder || item.mimeType == "inode/directory" || item.mimeType.starts_with("audio/") ||
         item.mimeType.starts_with("video/");
}

std::optional<std::vector<std::string>> conversionPaths(std::span<const SelectedItem> items) {
  // A remote MP3 plus a local text file gives no menu: the MP3 has no path.
  const bool offered = std::any_of(items.begin(), items.end(), [](const SelectedItem& item) {
    return item.path.has_value() && isMediaOrFolder(item);
  });
  if (!offered) return std::nullopt;
  std::vector<std::string> paths;
  for (const SelectedItem& item : items) {
    // A local WAV and a local text file pass both paths, in selection order.
    if (item.path) paths.push_back(*item.path);
  }
  return paths;
}

}  // namespace filemanagers
