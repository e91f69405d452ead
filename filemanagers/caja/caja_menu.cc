// Tonebrook's "Convert to" submenu in Caja (libcaja-extension): a menu provider
// whose items run the Services client on the selection, offered when it holds audio, video or
// a folder.
#include <libcaja-extension/caja-file-info.h>
#include <libcaja-extension/caja-menu-item.h>
#include <libcaja-extension/caja-menu-provider.h>
#include <libcaja-extension/caja-menu.h>

#include "filemanagers/menu/menu_items.h"

namespace {

struct Caja {
  using FileInfo = CajaFileInfo;
  using MenuItem = CajaMenuItem;
  using Menu = CajaMenu;
  static gchar* mimeType(FileInfo* file) { return caja_file_info_get_mime_type(file); }
  static bool isDirectory(FileInfo* file) { return caja_file_info_is_directory(file) != 0; }
  static GFile* location(FileInfo* file) { return caja_file_info_get_location(file); }
  static MenuItem* newItem(const char* name, const char* label, const char* tip, const char* icon) {
    return caja_menu_item_new(name, label, tip, icon);
  }
  static Menu* newMenu() { return caja_menu_new(); }
  static void append(Menu* menu, MenuItem* item) { caja_menu_append_item(menu, item); }
  static void setSubmenu(MenuItem* item, Menu* menu) { caja_menu_item_set_submenu(item, menu); }
};

GList* fileItems(CajaMenuProvider* /*provider*/, GtkWidget* /*window*/, GList* files) {
  return filemanagers::fileMenuItems<Caja>(files);
}

}  // namespace

// The GObject type Caja instantiates: registered when Caja loads the module.
struct TonebrookCajaMenu {
  GObject parent;
};
struct TonebrookCajaMenuClass {
  GObjectClass parent;
};
static void initMenuProvider(CajaMenuProviderIface* iface) {
  iface->get_file_items = fileItems;
}
G_DEFINE_DYNAMIC_TYPE_EXTENDED(TonebrookCajaMenu, tonebrook_caja_menu, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(CAJA_TYPE_MENU_PROVIDER,
                                                             initMenuProvider))
static void tonebrook_caja_menu_init(TonebrookCajaMenu* /*self*/) {}
static void tonebrook_caja_menu_class_init(TonebrookCajaMenuClass* /*type*/) {}
static void tonebrook_caja_menu_class_finalize(TonebrookCajaMenuClass* /*type*/) {}

extern "C" {
G_MODULE_EXPORT void caja_module_initialize(GTypeModule* module) {
  tonebrook_caja_menu_register_type(module);
}
G_MODULE_EXPORT void caja_module_shutdown() {}
G_MODULE_EXPORT void caja_module_list_types(const GType** types, int* count) {
  // Caja reads the list through the pointer after the call: it must outlive it.
  static GType type;
  type = tonebrook_caja_menu_get_type();
  *types = &type;
  *count = 1;
}
}
