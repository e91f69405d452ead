#include "platform/notifications/show_in_files.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace platform {
namespace {

namespace fs = std::filesystem;

// commonFolder: the deepest folder that holds every one of `folders` (absolute paths).
fs::path commonFolder(const std::vector<fs::path>& folders) {
  fs::path common = folders.front();
  for (const fs::path& folder : folders) {
    fs::path shared;
    auto a = common.begin();
    auto b = folder.begin();
    for (; a != common.end() && b != folder.end() && *a == *b; ++a, ++b) shared /= *a;
    common = shared;
  }
  return common;
}

}  // namespace

std::vector<Url> showItemsCalls(const std::vector<Url>& items) {
  std::vector<fs::path> folders;
  std::vector<Url> firsts;
  fs::path firstItem;
  for (const Url& item : items) {
    const std::optional<fs::path> path = item.filePath();
    if (!path || !path->has_parent_path()) continue;
    if (firstItem.empty()) firstItem = *path;
    if (std::find(folders.begin(), folders.end(), path->parent_path()) != folders.end()) continue;
    folders.push_back(path->parent_path());
    firsts.push_back(item);
  }
  if (folders.size() <= kMostShownFolders) return firsts;
  const fs::path common = commonFolder(folders);
  // The entry of `common` on the way to the first item: a folder below it, or the item itself.
  fs::path shown = common;
  auto step = firstItem.begin();
  std::advance(step, std::distance(common.begin(), common.end()));
  shown /= *step;
  return {Url::fromFilePath(shown)};
}

}  // namespace platform
