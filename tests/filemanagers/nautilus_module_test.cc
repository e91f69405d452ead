// The built Nautilus module as Nautilus loads it: its entry points register the menu provider
// in a type module, and the provider, asked with stand-in file infos, answers one "Convert to"
// item whose submenu lists the formats; activating one runs the client on the selection.
#include <dlfcn.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <thread>

#include "exchange/formats.h"
#include "filemanagers/menu/home_state.h"
#include "support/temp_directory.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// StandInFile: a NautilusFileInfo with a type, a directory flag and a location.
struct StandInFile {
  GObject parent;
  char* mime;
  gboolean directory;
  GFile* location;
};
struct StandInFileClass {
  GObjectClass parent;
};
GType standInFileType();

StandInFile* asStandIn(NautilusFileInfo* file) {
  return G_TYPE_CHECK_INSTANCE_CAST(file, standInFileType(), StandInFile);
}
char* standInMime(NautilusFileInfo* file) {
  return g_strdup(asStandIn(file)->mime);
}
gboolean standInDirectory(NautilusFileInfo* file) {
  return asStandIn(file)->directory;
}
GFile* standInLocation(NautilusFileInfo* file) {
  return G_FILE(g_object_ref(asStandIn(file)->location));
}
void standInFileInfo(NautilusFileInfoInterface* iface) {
  iface->get_mime_type = standInMime;
  iface->is_directory = standInDirectory;
  iface->get_location = standInLocation;
}
void standInFinalize(GObject* object) {
  auto* file = reinterpret_cast<StandInFile*>(object);
  g_free(file->mime);
  g_object_unref(file->location);
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}
void standInClassInit(gpointer type, gpointer /*data*/) {
  G_OBJECT_CLASS(type)->finalize = standInFinalize;
}
GType standInFileType() {
  static const GType type = [] {
    const GTypeInfo info = {
        sizeof(StandInFileClass), nullptr, nullptr, standInClassInit, nullptr, nullptr,
        sizeof(StandInFile),      0,       nullptr, nullptr};
    const GType made =
        g_type_register_static(G_TYPE_OBJECT, "TonebrookStandInFile", &info, GTypeFlags{});
    const GInterfaceInfo fileInfo = {
        reinterpret_cast<GInterfaceInitFunc>(reinterpret_cast<void (*)()>(standInFileInfo)),
        nullptr, nullptr};
    g_type_add_interface_static(made, NAUTILUS_TYPE_FILE_INFO, &fileInfo);
    return made;
  }();
  return type;
}

GList* standIns(const std::vector<std::tuple<const char*, bool, std::string>>& files) {
  GList* list = nullptr;
  for (const auto& [mime, directory, uri] : files) {
    auto* file = static_cast<StandInFile*>(g_object_new(standInFileType(), nullptr));
    file->mime = g_strdup(mime);
    file->directory = directory ? TRUE : FALSE;
    file->location = g_file_new_for_uri(uri.c_str());
    list = g_list_append(list, file);
  }
  return list;
}

// A GTypeModule that is always loaded: Nautilus's own loads the module file.
struct LoadedModule {
  GTypeModule parent;
};
struct LoadedModuleClass {
  GTypeModuleClass parent;
};
gboolean alwaysLoaded(GTypeModule* /*module*/) {
  return TRUE;
}
void neverUnloaded(GTypeModule* /*module*/) {}
void loadedModuleClassInit(gpointer type, gpointer /*data*/) {
  G_TYPE_MODULE_CLASS(type)->load = alwaysLoaded;
  G_TYPE_MODULE_CLASS(type)->unload = neverUnloaded;
}
GType loadedModuleType() {
  static const GType type = [] {
    const GTypeInfo info = {sizeof(LoadedModuleClass),
                            nullptr,
                            nullptr,
                            loadedModuleClassInit,
                            nullptr,
                            nullptr,
                            sizeof(LoadedModule),
                            0,
                            nullptr,
                            nullptr};
    return g_type_register_static(G_TYPE_TYPE_MODULE, "TonebrookLoadedModule", &info, GTypeFlags{});
  }();
  return type;
}

std::string property(gpointer item, const char* name) {
  gchar* value = nullptr;
  g_object_get(item, name, &value, nullptr);
  std::string text = value != nullptr ? value : "";
  g_free(value);
  return text;
}

// privateHome: the HOME of this program, set before GLib first reads it (it keeps the first
// value), so that the module never looks at the home of whoever runs the tests.
const fs::path& privateHome() {
  static const test_support::TempDirectory home("nautilus-module-home");
  return home.path();
}
[[maybe_unused]] const bool kHomeSet = [] {
  g_setenv("HOME", privateHome().c_str(), TRUE);
  return true;
}();

class NautilusModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded into the global scope, as Nautilus loads it, so that the module's references to
    // libnautilus-extension resolve against this program's copy.
    handle_ = dlopen(TONEBROOK_NAUTILUS_MODULE, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    using Initialize = void (*)(GTypeModule*);
    using ListTypes = void (*)(const GType**, int*);
    auto initialize = reinterpret_cast<Initialize>(dlsym(handle_, "nautilus_module_initialize"));
    auto listTypes = reinterpret_cast<ListTypes>(dlsym(handle_, "nautilus_module_list_types"));
    ASSERT_NE(initialize, nullptr);
    ASSERT_NE(listTypes, nullptr);
    ASSERT_NE(dlsym(handle_, "nautilus_module_shutdown"), nullptr);
    auto* module = G_TYPE_MODULE(g_object_new(loadedModuleType(), nullptr));
    g_type_module_use(module);
    initialize(module);
    const GType* types = nullptr;
    int count = 0;
    listTypes(&types, &count);
    ASSERT_EQ(count, 1);
    ASSERT_TRUE(g_type_is_a(types[0], NAUTILUS_TYPE_MENU_PROVIDER));
    provider_ = NAUTILUS_MENU_PROVIDER(g_object_new(types[0], nullptr));
  }
  void TearDown() override {
    if (provider_ != nullptr) g_object_unref(provider_);
  }

  // itemsFor: the provider's answer for `files`, as (top label, submenu labels); the items
  // are kept in `items_`.
  std::vector<std::string> menuFor(GList* files) {
    items_ = nautilus_menu_provider_get_file_items(provider_, files);
    g_list_free_full(files, g_object_unref);
    std::vector<std::string> labels;
    for (GList* at = items_; at != nullptr; at = at->next) {
      labels.push_back(property(at->data, "label"));
      NautilusMenu* menu = nullptr;
      g_object_get(at->data, "menu", &menu, nullptr);
      if (menu == nullptr) continue;
      GList* entries = nautilus_menu_get_items(menu);
      for (GList* entry = entries; entry != nullptr; entry = entry->next) {
        labels.push_back("  " + property(entry->data, "label"));
      }
      nautilus_menu_item_list_free(entries);
      g_object_unref(menu);
    }
    return labels;
  }

  void* handle_ = nullptr;
  NautilusMenuProvider* provider_ = nullptr;
  GList* items_ = nullptr;
  test_support::TempDirectory directory_{"nautilus-module"};
};

TEST_F(NautilusModule, ConvertToSubmenuOnlyWhereAudioOrAFolderIsSelected) {
  std::vector<std::string> offered = {"Convert to"};
  for (const FinderConversion::Format& format : FinderConversion::kFormats) {
    offered.push_back("  " + std::string(format.shownName));
  }
  offered.emplace_back("  Preferences\u2026");  // the last item opens the preferences window
  using File = std::tuple<const char*, bool, std::string>;
  const File wav{"audio/x-wav", false, "file:///m/a.wav"};
  const File folder{"inode/directory", true, "file:///m/Album"};
  const File text{"text/plain", false, "file:///m/notes.txt"};
  const File remote{"audio/mpeg", false, "sftp://host/m/b.mp3"};
  struct Case {
    const char* name;
    std::vector<File> files;
    bool shown;
  };
  const Case cases[] = {
      {"a WAV", {wav}, true},
      {"a folder", {folder}, true},
      {"a text file", {text}, false},
      {"text beside audio", {text, wav}, true},
      {"remote audio without a local path", {remote}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(menuFor(standIns(c.files)), c.shown ? offered : std::vector<std::string>{});
    nautilus_menu_item_list_free(items_);
  }
}

// The OGG item says what it writes: "OGG (Opus)" while the settings file chooses Opus, read at
// each right-click; a value the converter would not take leaves it "OGG".
TEST_F(NautilusModule, TheOggItemNamesOpusWhileTheSettingsChooseIt) {
  const fs::path config = directory_.path() / "config";
  g_setenv("XDG_CONFIG_HOME", config.c_str(), TRUE);
  fs::create_directories(config / "tonebrook");
  const struct {
    const char* name;
    const char* file;  // nullptr: no settings file
    const char* shown;
  } cases[] = {
      {"no settings", nullptr, "OGG"},
      {"opus", "[ogg]\ncodec=opus\n", "OGG (Opus)"},
      {"vorbis", "[ogg]\ncodec=vorbis\n", "OGG"},
      {"a value not taken", "[ogg]\ncodec=Opus\n", "OGG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(config / "tonebrook" / "settings.ini");
    if (c.file != nullptr) test_support::writeText(config / "tonebrook" / "settings.ini", c.file);
    const std::vector<std::string> labels =
        menuFor(standIns({{"audio/x-wav", false, "file:///m/a.wav"}}));
    ASSERT_EQ(labels.size(), FinderConversion::kFormats.size() + 2);
    EXPECT_EQ(labels[FinderConversion::kFormats.size()], std::string("  ") + c.shown);
    nautilus_menu_item_list_free(items_);
  }
  g_unsetenv("XDG_CONFIG_HOME");
}

// The module asks the home on every right-click: after `Tonebrook --uninstall-addon` (its
// record, no receipt) there is no menu; a home set up again, or never set up, has it
// (tests/e2e/home_menus_test.cc makes each home with the real installer and converts from it).
// GLib reads HOME once, so the cases change the files of one private home.
TEST_F(NautilusModule, NoMenuInAHomeTheUserTookTheAddOnOutOf) {
  const fs::path home = g_get_home_dir();
  ASSERT_EQ(home, privateHome()) << "GLib read HOME before the private home was set";
  const fs::path record = filemanagers::uninstalledRecordIn(home);
  const fs::path receipt = filemanagers::receiptIn(home);
  fs::create_directories(record.parent_path());
  const struct {
    const char* name;
    bool record;
    bool receipt;
    bool shown;
  } cases[] = {
      {"never set up", false, false, true},
      {"uninstalled by the user", true, false, false},
      {"set up", false, true, true},
      {"set up again, the record left", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record);
    fs::remove(receipt);
    if (c.record) test_support::writeText(record, "removed\n");
    if (c.receipt) test_support::writeText(receipt, "{}");
    EXPECT_EQ(!menuFor(standIns({{"audio/x-wav", false, "file:///m/a.wav"}})).empty(), c.shown);
    nautilus_menu_item_list_free(items_);
  }
}

TEST_F(NautilusModule, ChoosingAFormatRunsTheClientOnTheSelection) {
  const fs::path log = directory_.path() / "arguments";
  const fs::path bin = directory_.path() / "bin";
  fs::create_directories(bin);
  test_support::writeText(bin / "tonebrook-services",
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.native() + ".tmp'\nmv '" +
                              log.native() + ".tmp' '" + log.native() + "'\n");
  fs::permissions(bin / "tonebrook-services", fs::perms(0755));
  g_setenv("PATH", (bin.native() + ":/usr/bin:/bin").c_str(), TRUE);

  menuFor(standIns({{"text/plain", false, "file:///m/notes.txt"},
                    {"inode/directory", true, "file:///m/My%20Album"}}));
  ASSERT_NE(items_, nullptr);
  NautilusMenu* menu = nullptr;
  g_object_get(items_->data, "menu", &menu, nullptr);
  GList* entries = nautilus_menu_get_items(menu);
  NautilusMenuItem* flac = nullptr;
  for (GList* entry = entries; entry != nullptr; entry = entry->next) {
    if (property(entry->data, "label") == "FLAC") flac = NAUTILUS_MENU_ITEM(entry->data);
  }
  ASSERT_NE(flac, nullptr);
  nautilus_menu_item_activate(flac);
  for (int i = 0; i < 200 && !fs::exists(log); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(test_support::readText(log), "--notify\nflac\n--\n/m/notes.txt\n/m/My Album\n");
  nautilus_menu_item_list_free(entries);
  g_object_unref(menu);
  nautilus_menu_item_list_free(items_);
}

}  // namespace
