/*
 * Reports why the process cannot create files in a folder, checking the folder or its nearest
 * existing ancestor for write and search permission.
 */
#include "platform/core/folder_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::optional<std::string> whyNotWritable(const std::filesystem::path& path) {
  std::filesystem::path folder = path;
  struct stat facts {};
  // The walk stops at the first entry lstat finds, on any other error, or at a path without a
  // relative part.
  while (::lstat(folder.c_str(), &facts) != 0 && errno == ENOENT && folder.has_relative_path()) {
    folder = folder.parent_path();
  }
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return std::nullopt;
  if (errno == EROFS) return "read-only";
  if (errno == EACCES || errno == EPERM) return "permission denied";
  return std::nullopt;
}

}  // namespace platform
