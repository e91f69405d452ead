#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "exchange/formats.h"
#include "filemanagers/menu/client_launch.h"
#include "filemanagers/menu/home_state.h"
#include "filemanagers/menu/item_action.h"
#include "filemanagers/menu/menu_words.h"
#include "filemanagers/menu/selection.h"
#include "filemanagers/menu/shown_format.h"

// The "Convert to" submenu, built once for every file manager. Nautilus, Nemo, Caja and Thunar
// each have a menu item and a file info type of their own with the same shape; `Library` names
// them:
//   using FileInfo, MenuItem, Menu;
//   static gchar* mimeType(FileInfo*); static bool isDirectory(FileInfo*);
//   static GFile* location(FileInfo*);                        (a new reference)
//   static MenuItem* newItem(const char* name, const char* label, const char* tip,
//                            const char* icon);
//   static Menu* newMenu(); static void append(Menu*, MenuItem*);
//   static void setSubmenu(MenuItem*, Menu*);
namespace filemanagers {

template <typename Library>
SelectedItem describe(typename Library::FileInfo* file) {
  SelectedItem item;
  if (gchar* mime = Library::mimeType(file)) {
    item.mimeType = mime;
    g_free(mime);
  }
  item.folder = Library::isDirectory(file);
  GFile* location = Library::location(file);
  if (gchar* path = location != nullptr ? g_file_get_path(location) : nullptr) {
    item.path = path;
    g_free(path);
  }
  if (location != nullptr) g_object_unref(location);
  return item;
}

// fileMenuItems: the list of one "Convert to" item with a submenu of one item per format, for
// the selection `files` (a GList of Library::FileInfo); nullptr when it is not offered there or
// in this home (home_state.h).
template <typename Library>
GList* fileMenuItems(GList* files) {
  std::vector<SelectedItem> selection;
  for (GList* at = files; at != nullptr; at = at->next) {
    selection.push_back(describe<Library>(static_cast<typename Library::FileInfo*>(at->data)));
  }
  const auto paths = conversionPaths(selection);
  if (!paths || !menuOffered(homeStateOf(currentPlaces().home))) return nullptr;
  const std::string label(kSubmenuLabel);
  const std::string tip(kSubmenuTip);
  typename Library::MenuItem* top =
      Library::newItem(submenuName().c_str(), label.c_str(), tip.c_str(), kIconName.data());
  typename Library::Menu* menu = Library::newMenu();
  for (const FinderConversion::Format& format : FinderConversion::kFormats) {
    const std::string shown = menuLabelOf(format);
    typename Library::MenuItem* item = Library::newItem(
        itemName(format.name).c_str(), shown.c_str(), itemTip(shown).c_str(), kIconName.data());
    attachConversion(G_OBJECT(item), format.name, *paths);
    Library::append(menu, item);
    g_object_unref(item);
  }
  typename Library::MenuItem* preferences =
      Library::newItem(preferencesName().c_str(), std::string(kPreferencesLabel).c_str(),
                       std::string(kPreferencesTip).c_str(), kPreferencesIcon.data());
  attachPreferences(G_OBJECT(preferences));
  Library::append(menu, preferences);
  g_object_unref(preferences);
  Library::setSubmenu(top, menu);
  g_object_unref(menu);
  return g_list_append(nullptr, top);
}

}  // namespace filemanagers
