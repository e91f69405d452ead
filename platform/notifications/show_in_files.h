#pragma once

#include <cstddef>
#include <vector>

#include "platform/core/url.h"

namespace platform {

// kMostShownFolders: how many folders one "Show in Files" opens at most, one window each.
inline constexpr std::size_t kMostShownFolders = 4;

// showItemsCalls: the org.freedesktop.FileManager1.ShowItems calls that show `items`, one URI
// each. Nautilus 43 opens one window per URI of a call, all at once, and crashed (or selected
// nothing) when several were in one folder; a call with one URI opens its folder with that item
// selected in every file manager. So each folder is shown once, with its first item (in the
// order given) selected, folders in the order their first item comes; outputs spread over more
// than kMostShownFolders folders are shown as their nearest common folder, with the entry that
// leads to the first item selected. Items that are not local files are left out.
std::vector<Url> showItemsCalls(const std::vector<Url>& items);

}  // namespace platform
