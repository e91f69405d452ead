#pragma once

#include <glib-object.h>

#include <string>
#include <string_view>
#include <vector>

// The part of a "Convert to" item that every file manager's menu item shares: the format and
// the paths it was made for, kept on the item, and its "activate" handler.
namespace filemanagers {

// attachConversion keeps `format` and `paths` on `item` (freed with it) and connects its
// "activate" signal, which every file manager's menu item emits with (item, user data).
void attachConversion(GObject* item, std::string_view format, std::vector<std::string> paths);
// attachPreferences connects `item` to opening the Tonebrook Preferences window.
void attachPreferences(GObject* item);

}  // namespace filemanagers
