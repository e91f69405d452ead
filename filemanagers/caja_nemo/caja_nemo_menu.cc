// Tonebrook's "Convert to" submenu in Caja (libcaja-extension) and Nemo (libnemo-extension): a
// menu provider whose items run the Services client on the selection, offered when it holds
// audio, video or a folder. Both file managers keep the menu provider of the Nautilus they came
// from, each under its own prefix, so one source is built once against each library:
// TONEBROOK_CAJA or TONEBROOK_NEMO says which.
#if defined(TONEBROOK_CAJA)
#include <libcaja-extension/caja-file-info.h>
#include <libcaja-extension/caja-menu-item.h>
#include <libcaja-extension/caja-menu-provider.h>
#include <libcaja-extension/caja-menu.h>
// LIBRARY(name): the library's function `name`; LIBRARY_TYPE(Name): its type `Name`.
#define LIBRARY(name) caja_##name
#define LIBRARY_TYPE(Name) Caja##Name
#define LIBRARY_MENU_PROVIDER_TYPE CAJA_TYPE_MENU_PROVIDER
using MenuProviderInterface = CajaMenuProviderIface;
#elif defined(TONEBROOK_NEMO)
#include <libnemo-extension/nemo-file-info.h>
#include <libnemo-extension/nemo-menu-provider.h>
#include <libnemo-extension/nemo-menu.h>
#define LIBRARY(name) nemo_##name
#define LIBRARY_TYPE(Name) Nemo##Name
#define LIBRARY_MENU_PROVIDER_TYPE NEMO_TYPE_MENU_PROVIDER
using MenuProviderInterface = NemoMenuProviderInterface;
#else
#error "caja_nemo_menu.cc is built for Caja (TONEBROOK_CAJA) or Nemo (TONEBROOK_NEMO)"
#endif

#include "filemanagers/menu/menu_items.h"

namespace {

struct Library {
  using FileInfo = LIBRARY_TYPE(FileInfo);
  using MenuItem = LIBRARY_TYPE(MenuItem);
  using Menu = LIBRARY_TYPE(Menu);
  static gchar* mimeType(FileInfo* file) { return LIBRARY(file_info_get_mime_type)(file); }
  static bool isDirectory(FileInfo* file) { return LIBRARY(file_info_is_directory)(file) != 0; }
  static GFile* location(FileInfo* file) { return LIBRARY(file_info_get_location)(file); }
  static MenuItem* newItem(const char* name, const char* label, const char* tip, const char* icon) {
    return LIBRARY(menu_item_new)(name, label, tip, icon);
  }
  static Menu* newMenu() { return LIBRARY(menu_new)(); }
  static void append(Menu* menu, MenuItem* item) { LIBRARY(menu_append_item)(menu, item); }
  static void setSubmenu(MenuItem* item, Menu* menu) { LIBRARY(menu_item_set_submenu)(item, menu); }
};

GList* fileItems(LIBRARY_TYPE(MenuProvider) * /*provider*/, GtkWidget* /*window*/, GList* files) {
  return filemanagers::fileMenuItems<Library>(files);
}

}  // namespace

// NOLINTBEGIN(readability-identifier-naming): the names GObject's macros and the file manager
// ask for
// The GObject type the file manager instantiates: registered when it loads the module, which
// only one file manager ever loads into its process.
struct TonebrookMenu {
  GObject parent;
};
struct TonebrookMenuClass {
  GObjectClass parent;
};
static void initMenuProvider(MenuProviderInterface* iface) {
  iface->get_file_items = fileItems;
}
G_DEFINE_DYNAMIC_TYPE_EXTENDED(TonebrookMenu, tonebrook_menu, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(LIBRARY_MENU_PROVIDER_TYPE,
                                                             initMenuProvider))
static void tonebrook_menu_init(TonebrookMenu* /*self*/) {}
static void tonebrook_menu_class_init(TonebrookMenuClass* /*type*/) {}
static void tonebrook_menu_class_finalize(TonebrookMenuClass* /*type*/) {}

extern "C" {
G_MODULE_EXPORT void LIBRARY(module_initialize)(GTypeModule* module) {
  tonebrook_menu_register_type(module);
}
G_MODULE_EXPORT void LIBRARY(module_shutdown)() {}
G_MODULE_EXPORT void LIBRARY(module_list_types)(const GType** types, int* count) {
  // The file manager reads the list through the pointer after the call: it must outlive it.
  static GType type;
  type = tonebrook_menu_get_type();
  *types = &type;
  *count = 1;
}
}
// NOLINTEND(readability-identifier-naming)
