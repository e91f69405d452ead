// Tonebrook's "Convert to" submenu in Nautilus 43 (libnautilus-extension-4): a menu provider
// whose items run the Services client on the selection, offered when it holds audio, video or
// a folder.
#include <gio/gio.h>
// The header declares the module's entry points without C linkage; GLib's own headers, which
// carry C++ parts, come first.
extern "C" {
#include <nautilus-extension.h>
}

#include "filemanagers/menu/menu_items.h"

namespace {

struct Nautilus {
  using FileInfo = NautilusFileInfo;
  using MenuItem = NautilusMenuItem;
  using Menu = NautilusMenu;
  static gchar* mimeType(FileInfo* file) { return nautilus_file_info_get_mime_type(file); }
  static bool isDirectory(FileInfo* file) { return nautilus_file_info_is_directory(file) != 0; }
  static GFile* location(FileInfo* file) { return nautilus_file_info_get_location(file); }
  static MenuItem* newItem(const char* name, const char* label, const char* tip, const char* icon) {
    return nautilus_menu_item_new(name, label, tip, icon);
  }
  static Menu* newMenu() { return nautilus_menu_new(); }
  static void append(Menu* menu, MenuItem* item) { nautilus_menu_append_item(menu, item); }
  static void setSubmenu(MenuItem* item, Menu* menu) { nautilus_menu_item_set_submenu(item, menu); }
};

GList* fileItems(NautilusMenuProvider* /*provider*/, GList* files) {
  return filemanagers::fileMenuItems<Nautilus>(files);
}

}  // namespace

// NOLINTBEGIN(readability-identifier-naming): the names GObject's macros and the file manager
// ask for
// The GObject type Nautilus instantiates: registered when Nautilus loads the module.
struct TonebrookNautilusMenu {
  GObject parent;
};
struct TonebrookNautilusMenuClass {
  GObjectClass parent;
};
static void initMenuProvider(NautilusMenuProviderInterface* iface) {
  iface->get_file_items = fileItems;
}
G_DEFINE_DYNAMIC_TYPE_EXTENDED(TonebrookNautilusMenu, tonebrook_nautilus_menu, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(NAUTILUS_TYPE_MENU_PROVIDER,
                                                             initMenuProvider))
static void tonebrook_nautilus_menu_init(TonebrookNautilusMenu* /*self*/) {}
static void tonebrook_nautilus_menu_class_init(TonebrookNautilusMenuClass* /*type*/) {}
static void tonebrook_nautilus_menu_class_finalize(TonebrookNautilusMenuClass* /*type*/) {}

extern "C" {
G_MODULE_EXPORT void nautilus_module_initialize(GTypeModule* module) {
  tonebrook_nautilus_menu_register_type(module);
}
G_MODULE_EXPORT void nautilus_module_shutdown() {}
G_MODULE_EXPORT void nautilus_module_list_types(const GType** types, int* count) {
  // Nautilus reads the list through the pointer after the call: it must outlive it.
  static GType type;
  type = tonebrook_nautilus_menu_get_type();
  *types = &type;
  *count = 1;
}
}
// NOLINTEND(readability-identifier-naming)
