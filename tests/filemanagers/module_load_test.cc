// Every built module loads beside its file manager's library alone, as the file manager loads
// it (every symbol bound at once), and has the entry points that file manager calls. A module
// that names a library function by a C++ name, say, loads here no better than in the file
// manager, which would end on the first right-click.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Module {
  const char* name;
  const char* path;
  const char* library;
  std::vector<const char*> entryPoints;
};

TEST(FileManagerModules, LoadBesideTheirLibraryWithTheirEntryPoints) {
  const Module modules[] = {
      {"Nautilus",
       TONEBROOK_NAUTILUS_MODULE,
       "libnautilus-extension.so.4",
       {"nautilus_module_initialize", "nautilus_module_shutdown", "nautilus_module_list_types"}},
      {"Nemo",
       TONEBROOK_NEMO_MODULE,
       "libnemo-extension.so.1",
       {"nemo_module_initialize", "nemo_module_shutdown", "nemo_module_list_types"}},
      {"Thunar",
       TONEBROOK_THUNAR_MODULE,
       "libthunarx-3.so.0",
       {"thunar_extension_initialize", "thunar_extension_shutdown", "thunar_extension_list_types"}},
      {"Caja",
       TONEBROOK_CAJA_MODULE,
       "libcaja-extension.so.1",
       {"caja_module_initialize", "caja_module_shutdown", "caja_module_list_types"}},
  };
  for (const Module& module : modules) {
    SCOPED_TRACE(module.name);
    void* library = dlopen(module.library, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(library, nullptr) << dlerror();
    void* loaded = dlopen(module.path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(loaded, nullptr) << dlerror();
    for (const char* entry : module.entryPoints) {
      EXPECT_NE(dlsym(loaded, entry), nullptr) << entry;
    }
  }
}

}  // namespace
