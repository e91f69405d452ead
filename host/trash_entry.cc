#include "host/trash_entry.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace host {
namespace {

namespace fs = std::filesystem;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct ObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct KeyFileRelease {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
struct ErrorRelease {
  void operator()(GError* error) const { g_error_free(error); }
};
using Text = std::unique_ptr<char, GFree>;

constexpr const char* kInfoGroup = "Trash Info";
constexpr const char* kInfoSuffix = ".trashinfo";

std::optional<platform::FileIdentity> linkIdentity(const fs::path& path) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) return std::nullopt;
  return platform::FileIdentity{static_cast<std::uint64_t>(seen.st_dev),
                                static_cast<std::uint64_t>(seen.st_ino)};
}

// topDirectory: the top of the volume that holds `folder`: the last folder above it on its
// device.
fs::path topDirectory(fs::path folder) {
  const std::optional<platform::FileIdentity> own = linkIdentity(folder);
  if (!own) return folder;
  while (folder.has_parent_path() && folder.parent_path() != folder) {
    const std::optional<platform::FileIdentity> above = linkIdentity(folder.parent_path());
    if (!above || above->device != own->device) break;
    folder = folder.parent_path();
  }
  return folder;
}

// Trash is one trash folder and the folder its relative .trashinfo paths start from.
struct Trash {
  fs::path folder;
  fs::path top;  // empty: paths are absolute (the user's own trash)
};

std::vector<Trash> trashesFor(const fs::path& original) {
  const fs::path top = topDirectory(original.parent_path());
  const std::string uid = std::to_string(::getuid());
  return {{fs::path(g_get_user_data_dir()) / "Trash", {}},
          {top / ".Trash" / uid, top},
          {top / (".Trash-" + uid), top}};
}

// originalIn: the original path and deletion date a .trashinfo tells; nullopt when it tells
// none.
std::optional<std::pair<fs::path, std::string>> originalIn(const fs::path& info,
                                                           const Trash& trash) {
  const std::unique_ptr<GKeyFile, KeyFileRelease> keys(g_key_file_new());
  if (!g_key_file_load_from_file(keys.get(), info.c_str(), G_KEY_FILE_NONE, nullptr)) {
    return std::nullopt;
  }
  const Text path(g_key_file_get_string(keys.get(), kInfoGroup, "Path", nullptr));
  const Text date(g_key_file_get_string(keys.get(), kInfoGroup, "DeletionDate", nullptr));
  if (!path) return std::nullopt;
  const Text unescaped(g_uri_unescape_string(path.get(), nullptr));
  if (!unescaped) return std::nullopt;
  fs::path told(unescaped.get());
  if (told.is_relative()) {
    if (trash.top.empty()) return std::nullopt;
    told = trash.top / told;
  }
  return std::pair{told.lexically_normal(), std::string(date ? date.get() : "")};
}

// restoredName: "name (restored).ext", then "name (restored 2).ext"...
std::string restoredName(const fs::path& original, int attempt) {
  const std::string suffix =
      attempt == 1 ? " (restored)" : " (restored " + std::to_string(attempt) + ")";
  return original.stem().string() + suffix + original.extension().string();
}

// Moved is how one attempt to move a trashed file to one place went.
enum class Moved { done, taken, failed };

// moveWithoutReplacing: a rename that never replaces, else (another volume, a file system
// without that rename) GIO's move, which copies every byte and fails where a file is.
Moved moveWithoutReplacing(const fs::path& from, const fs::path& to, std::string& problem) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Moved::done;
  }
  const int error = errno;
  if (error == EEXIST) return Moved::taken;
  if (error != EXDEV && error != EINVAL && error != ENOSYS) {
    problem = std::strerror(error);
    return Moved::failed;
  }
  const std::unique_ptr<GFile, ObjectRelease> source(g_file_new_for_path(from.c_str()));
  const std::unique_ptr<GFile, ObjectRelease> target(g_file_new_for_path(to.c_str()));
  GError* raw = nullptr;
  if (g_file_move(
          source.get(), target.get(),
          static_cast<GFileCopyFlags>(G_FILE_COPY_NOFOLLOW_SYMLINKS | G_FILE_COPY_ALL_METADATA),
          nullptr, nullptr, nullptr, &raw)) {
    return Moved::done;
  }
  const std::unique_ptr<GError, ErrorRelease> failure(raw);
  if (failure && g_error_matches(failure.get(), G_IO_ERROR, G_IO_ERROR_EXISTS)) return Moved::taken;
  problem = failure ? failure->message : "no reason given";
  return Moved::failed;
}

}  // namespace

std::optional<TrashedOriginal> trashEntryOf(const fs::path& original,
                                            const std::optional<platform::FileIdentity>& identity) {
  const fs::path wanted = original.lexically_normal();
  // GIO names an entry after the original, "stem.N.ext" when taken: each starts with the part
  // of the name before its first dot.
  const std::string name = wanted.filename().string();
  const std::string stem = name.substr(0, name.find('.'));
  std::optional<TrashedOriginal> found;
  std::string newest;
  for (const Trash& trash : trashesFor(wanted)) {
    std::error_code error;
    for (const fs::directory_entry& info : fs::directory_iterator(trash.folder / "info", error)) {
      const std::string infoName = info.path().filename().string();
      if (!infoName.starts_with(stem) || !infoName.ends_with(kInfoSuffix)) continue;
      const std::optional<std::pair<fs::path, std::string>> told = originalIn(info.path(), trash);
      if (!told || told->first != wanted || (found && told->second < newest)) continue;
      const fs::path entry =
          trash.folder / "files" / infoName.substr(0, infoName.size() - std::strlen(kInfoSuffix));
      const std::optional<platform::FileIdentity> seen = linkIdentity(entry);
      if (!seen || (identity && *seen != *identity)) continue;
      found = TrashedOriginal{platform::Url::fromFilePath(wanted),
                              platform::Url::fromFilePath(entry), *seen};
      newest = told->second;
    }
  }
  return found;
}

Restored restoreFromTrash(const TrashedOriginal& entry) {
  const std::optional<fs::path> trashed = entry.trashed.filePath();
  const std::optional<fs::path> original = entry.original.filePath();
  if (!trashed || !original || linkIdentity(*trashed) != entry.identity) {
    return {std::nullopt, "it is no longer in the Trash"};
  }
  std::error_code error;
  fs::create_directories(original->parent_path(), error);
  std::string problem;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path place =
        attempt == 0 ? *original : original->parent_path() / restoredName(*original, attempt);
    switch (moveWithoutReplacing(*trashed, place, problem)) {
      case Moved::done: {
        const fs::path info = trashed->parent_path().parent_path() / "info" /
                              (trashed->filename().string() + kInfoSuffix);
        fs::remove(info, error);  // a stray .trashinfo only lists a file the Trash lacks
        return {place, {}};
      }
      case Moved::taken:
        continue;
      case Moved::failed:
        return {std::nullopt, problem};
    }
  }
  return {std::nullopt, "every name beside it is taken"};
}

}  // namespace host
