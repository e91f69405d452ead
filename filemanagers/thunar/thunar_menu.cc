// Tonebrook's "Convert to" submenu in Thunar (thunarx-3): a menu provider whose items run the
// Services client on the selection, offered when it holds audio, video or a folder. The user's
// own custom actions (uca.xml) stay untouched.
#include <gtk/gtk.h>
// Some of the library's headers declare its functions without C linkage; GTK's and GLib's own
// headers, which carry C++ parts, come first.
extern "C" {
#include <thunarx/thunarx.h>
}

#include "filemanagers/menu/menu_items.h"

namespace {

struct Thunar {
  using FileInfo = ThunarxFileInfo;
  using MenuItem = ThunarxMenuItem;
  using Menu = ThunarxMenu;
  static gchar* mimeType(FileInfo* file) { return thunarx_file_info_get_mime_type(file); }
  static bool isDirectory(FileInfo* file) { return thunarx_file_info_is_directory(file) != 0; }
  static GFile* location(FileInfo* file) { return thunarx_file_info_get_location(file); }
  static MenuItem* newItem(const char* name, const char* label, const char* tip, const char* icon) {
    return thunarx_menu_item_new(name, label, tip, icon);
  }
  static Menu* newMenu() { return thunarx_menu_new(); }
  static void append(Menu* menu, MenuItem* item) { thunarx_menu_append_item(menu, item); }
  static void setSubmenu(MenuItem* item, Menu* menu) { thunarx_menu_item_set_menu(item, menu); }
};

GList* fileItems(ThunarxMenuProvider* /*provider*/, GtkWidget* /*window*/, GList* files) {
  return filemanagers::fileMenuItems<Thunar>(files);
}

}  // namespace

// NOLINTBEGIN(readability-identifier-naming): the names GObject's macros and the file manager
// ask for
// The GObject type Thunar instantiates: registered when Thunar loads the module.
struct TonebrookThunarMenu {
  GObject parent;
};
struct TonebrookThunarMenuClass {
  GObjectClass parent;
};
static void initMenuProvider(ThunarxMenuProviderIface* iface) {
  iface->get_file_menu_items = fileItems;
}
// The _EXTENDED form with typed flags: the shorter forms pass a plain 0, which C++ does not take
// for GTypeFlags.
THUNARX_DEFINE_TYPE_EXTENDED(TonebrookThunarMenu, tonebrook_thunar_menu, G_TYPE_OBJECT,
                             GTypeFlags{},
                             THUNARX_IMPLEMENT_INTERFACE(THUNARX_TYPE_MENU_PROVIDER,
                                                         initMenuProvider))
static void tonebrook_thunar_menu_init(TonebrookThunarMenu* /*self*/) {}
static void tonebrook_thunar_menu_class_init(TonebrookThunarMenuClass* /*type*/) {}

extern "C" {
G_MODULE_EXPORT void thunar_extension_initialize(ThunarxProviderPlugin* plugin) {
  tonebrook_thunar_menu_register_type(plugin);
}
G_MODULE_EXPORT void thunar_extension_shutdown() {}
G_MODULE_EXPORT void thunar_extension_list_types(const GType** types, gint* count) {
  // Thunar reads the list through the pointer after the call: it must outlive it.
  static GType type;
  type = tonebrook_thunar_menu_get_type();
  *types = &type;
  *count = 1;
}
}
// NOLINTEND(readability-identifier-naming)
