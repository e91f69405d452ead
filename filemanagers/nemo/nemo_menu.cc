// Tonebrook's "Convert to" submenu in Nemo (libnemo-extension): a menu provider
// whose items run the Services client on the selection, offered when it holds audio, video or
// a folder.
#include <libnemo-extension/nemo-file-info.h>
#include <libnemo-extension/nemo-menu-provider.h>
#include <libnemo-extension/nemo-menu.h>

#include "filemanagers/menu/menu_items.h"

namespace {

struct Nemo {
  using FileInfo = NemoFileInfo;
  using MenuItem = NemoMenuItem;
  using Menu = NemoMenu;
  static gchar* mimeType(FileInfo* file) { return nemo_file_info_get_mime_type(file); }
  static bool isDirectory(FileInfo* file) { return nemo_file_info_is_directory(file) != 0; }
  static GFile* location(FileInfo* file) { return nemo_file_info_get_location(file); }
  static MenuItem* newItem(const char* name, const char* label, const char* tip, const char* icon) {
    return nemo_menu_item_new(name, label, tip, icon);
  }
  static Menu* newMenu() { return nemo_menu_new(); }
  static void append(Menu* menu, MenuItem* item) { nemo_menu_append_item(menu, item); }
  static void setSubmenu(MenuItem* item, Menu* menu) { nemo_menu_item_set_submenu(item, menu); }
};

GList* fileItems(NemoMenuProvider* /*provider*/, GtkWidget* /*window*/, GList* files) {
  return filemanagers::fileMenuItems<Nemo>(files);
}

}  // namespace

// The GObject type Nemo instantiates: registered when Nemo loads the module.
struct TonebrookNemoMenu {
  GObject parent;
};
struct TonebrookNemoMenuClass {
  GObjectClass parent;
};
static void initMenuProvider(NemoMenuProviderInterface* iface) {
  iface->get_file_items = fileItems;
}
G_DEFINE_DYNAMIC_TYPE_EXTENDED(TonebrookNemoMenu, tonebrook_nemo_menu, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(NEMO_TYPE_MENU_PROVIDER,
                                                             initMenuProvider))
static void tonebrook_nemo_menu_init(TonebrookNemoMenu* /*self*/) {}
static void tonebrook_nemo_menu_class_init(TonebrookNemoMenuClass* /*type*/) {}
static void tonebrook_nemo_menu_class_finalize(TonebrookNemoMenuClass* /*type*/) {}

extern "C" {
G_MODULE_EXPORT void nemo_module_initialize(GTypeModule* module) {
  tonebrook_nemo_menu_register_type(module);
}
G_MODULE_EXPORT void nemo_module_shutdown() {}
G_MODULE_EXPORT void nemo_module_list_types(const GType** types, int* count) {
  // Nemo reads the list through the pointer after the call: it must outlive it.
  static GType type;
  type = tonebrook_nemo_menu_get_type();
  *types = &type;
  *count = 1;
}
}
