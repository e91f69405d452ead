#include "platform/client/desktop_files.h"

#include <gio/gio.h>

#include <array>
#include <memory>
#include <string>

#include "platform/core/unicode.h"

namespace platform {
namespace {

// Playlists and cue-like lists the MIME database counts as audio; each is a text of names.
constexpr std::array<const char*, 4> kPlaylistTypes = {"audio/x-mpegurl", "audio/x-scpls",
                                                       "audio/x-ms-asx", "audio/x-iriver-pla"};

struct GObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease>;

bool isPlaylist(const char* type) {
  for (const char* playlist : kPlaylistTypes) {
    if (g_content_type_is_a(type, playlist)) return true;
  }
  return false;
}

// contentType: the content type of the regular file at `path`; empty when it is no regular
// file or cannot be looked at.
std::string contentType(const std::filesystem::path& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  // standard::content-type is the desktop's own guess: by name, and by content when the name
  // is not enough (a file without an extension).
  GObjectPtr<GFileInfo> info(g_file_query_info(
      file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
      G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (!info || g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR) return {};
  const char* type = g_file_info_get_content_type(info.get());
  return type != nullptr ? type : "";
}

}  // namespace

bool isAudioFile(const std::filesystem::path& path) {
  const std::string type = contentType(path);
  return !type.empty() && g_content_type_is_a(type.c_str(), "audio/*") && !isPlaylist(type.c_str());
}

bool isOtherThanMedia(const std::filesystem::path& path) {
  const std::string type = contentType(path);
  if (type.empty()) return false;
  const bool audio = g_content_type_is_a(type.c_str(), "audio/*") && !isPlaylist(type.c_str());
  return !audio && !g_content_type_is_a(type.c_str(), "video/*");
}

std::string fileNameOrderKey(std::string_view name) {
  const std::string valid = validUtf8(name);
  std::unique_ptr<gchar, decltype(&g_free)> key(
      g_utf8_collate_key_for_filename(valid.c_str(), static_cast<gssize>(valid.size())), g_free);
  // The key ends at its first NUL; the name after it keeps different names apart.
  std::string ordered = key ? key.get() : "";
  ordered += '\0';
  ordered += name;
  return ordered;
}

}  // namespace platform
