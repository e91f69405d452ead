/*
 * Works out the label a menu shows for a conversion format, reading the converter's settings file
 * again on every call when the format has a variant. settingsFile picks the file's path from the
 * environment, and menuLabelOf loads it with GKeyFile, reads the variant's choice key from the
 * format's group, and hands that value to shownNameWith.
 */
#include "filemanagers/menu/shown_format.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace filemanagers {
namespace {

namespace fs = std::filesystem;

// The settings file where the converter reads it (settings/settings_file.h).
fs::path settingsFile() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, so the path falls back to the home directory.
  if (configHome != nullptr && fs::path(configHome).is_absolute()) {
    return fs::path(configHome) / "tonebrook" / "settings.ini";
  }
  // When HOME is unset, GLib's own idea of the home directory is used.
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : g_get_home_dir()) / ".config" / "tonebrook" /
         "settings.ini";
}

}  // namespace

std::string menuLabelOf(const FinderConversion::Format& format) {
  if (format.variant == nullptr) return std::string(format.shownName);
  // The key file is freed on every return path, the early one included.
  const std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(),
                                                                   g_key_file_free);
  // A missing or unreadable file gives the row's own name without consulting shownNameWith.
  if (g_key_file_load_from_file(file.get(), settingsFile().c_str(), G_KEY_FILE_NONE, nullptr) ==
      FALSE) {
    return std::string(format.shownName);
  }
  const std::string group(format.name);
  const std::string key(format.variant->choiceKey);
  // The value is newly allocated or null when the group or key is absent, and a null is passed on
  // as "".
  gchar* value = g_key_file_get_string(file.get(), group.c_str(), key.c_str(), nullptr);
  std::string label = FinderConversion::shownNameWith(format, value != nullptr ? value : "");
  g_free(value);
  return label;
}

}  // namespace filemanagers
