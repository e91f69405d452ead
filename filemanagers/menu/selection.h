#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Which selections get the "Convert to" menu, and what its items pass on. The file managers'
// libraries differ only in how they name a selected file's type and place; each extension turns
// its own file infos into SelectedItem and asks here.
namespace filemanagers {

// SelectedItem: one selected file as the file manager describes it.
struct SelectedItem {
  std::string mimeType;             // "audio/x-wav"; "inode/directory" for a folder
  bool folder = false;              // the file manager's own directory flag
  std::optional<std::string> path;  // the local path; none for a remote item without one
};

// isMediaOrFolder: an audio file (any audio/* type), a video file (video/*: the client converts
// its sound) or a folder, which the client searches for audio.
bool isMediaOrFolder(const SelectedItem& item);

// conversionPaths: the paths the entries pass to the client, in selection order, when at
// least one local item is audio, video or a folder; nullopt (no menu) otherwise. Other local
// items are passed too: the client leaves them out and says so, where hiding the whole menu
// would say nothing. Items without a local path are left out, since the client reads only local
// files.
std::optional<std::vector<std::string>> conversionPaths(std::span<const SelectedItem> items);

}  // namespace filemanagers
