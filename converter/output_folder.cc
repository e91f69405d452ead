#include "converter/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "converter/failure_reasons.h"

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// descriptorPath: the file open as `fd` by the kernel's own link to it, which names that file
// whatever has become of its names.
std::string descriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// openComponent opens (or makes) the folder `name` in `parent` without following a link
// another account made; `failure` says why not.
platform::Descriptor openComponent(int parent, const std::string& name, std::string& failure) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    platform::Descriptor folder(::openat(parent, name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (folder.valid()) return folder;
    if (errno == ENOENT) {
      // Made with everything the umask leaves, as any folder the user makes.
      if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) break;
      continue;  // made here, or by someone else just now: opened and judged either way
    }
    const int error = errno;
    struct stat link {};
    if (::fstatat(parent, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(link.st_mode)) {
      errno = error;
      break;
    }
    if (link.st_uid != ::geteuid()) {
      failure = kFolderOfAnotherAccountReason;
      return {};
    }
    // The user's own link: followed, and where it leads is judged like any folder.
    folder = platform::Descriptor(::openat(parent, name.c_str(), kFolderFlags));
    if (folder.valid()) return folder;
    break;
  }
  failure = creationFailure(errno);
  return {};
}

}  // namespace

HeldFolder::Opening HeldFolder::open(const fs::path& path, bool madeWhenMissing) {
  platform::Descriptor folder;
  if (!madeWhenMissing) {
    folder = platform::Descriptor(::open(path.c_str(), kFolderFlags));
    if (!folder.valid()) return {std::nullopt, creationFailure(errno)};
  } else {
    // The last folder of the path that is there, as the user's path reaches it; from there each
    // folder is opened in the one before it.
    std::vector<std::string> rest{path.filename().string()};
    fs::path base = path.parent_path();
    for (;;) {
      folder = platform::Descriptor(::open(base.c_str(), kFolderFlags));
      if (folder.valid()) break;
      if (errno != ENOENT || base == base.parent_path()) {
        return {std::nullopt, creationFailure(errno)};
      }
      rest.insert(rest.begin(), base.filename().string());
      base = base.parent_path();
    }
    for (const std::string& name : rest) {
      if (name.empty()) continue;  // a path ending in "/"
      std::string failure;
      folder = openComponent(folder.get(), name, failure);
      if (!folder.valid()) return {std::nullopt, std::move(failure)};
    }
  }
  struct stat held {};
  if (::fstat(folder.get(), &held) != 0) return {std::nullopt, creationFailure(errno)};
  if (held.st_uid != ::geteuid()) return {std::nullopt, std::string(kFolderOfAnotherAccountReason)};
  if ((held.st_mode & S_IWOTH) != 0 && (held.st_mode & S_ISVTX) == 0) {
    return {std::nullopt, std::string(kFolderOpenToOthersReason)};
  }
  return {HeldFolder(path, std::move(folder)), {}};
}

platform::Descriptor HeldFolder::createFile(const std::string& name, const struct stat& input,
                                            mode_t& kept) const {
  constexpr mode_t kOwnerReadsAndWrites = S_IRUSR | S_IWUSR;
  const mode_t wanted = input.st_mode & (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
  platform::Descriptor file(::openat(folder_.get(), name.c_str(),
                                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                     wanted | kOwnerReadsAndWrites));
  if (!file.valid()) return file;
  const auto fail = [&] {
    const int error = errno;
    ::unlinkat(folder_.get(), name.c_str(), 0);
    errno = error;
    return platform::Descriptor();
  };
  struct stat made {};
  if (::fstat(file.get(), &made) != 0) return fail();
  // A default access list of the folder gives the new file entries of its own, which the umask
  // does not narrow: they go, and the mode bits alone say who reads it.
  if (::fremovexattr(file.get(), "system.posix_acl_access") != 0 && errno != ENODATA &&
      errno != ENOTSUP) {
    return fail();
  }
  mode_t mode = wanted & made.st_mode;  // what the umask (or the default list) left of the input's
  // A setgid folder gives the file the folder's group, whose members the input's group bits
  // never meant: the input's group where it can be had, else no group bits.
  if (made.st_gid != input.st_gid &&
      ::fchown(file.get(), static_cast<uid_t>(-1), input.st_gid) != 0) {
    mode &= ~static_cast<mode_t>(S_IRGRP | S_IWGRP);
  }
  // fchmod after the group changed: a change of group may drop bits, never add them. A read-only
  // input's output is written all the same: its owner's bits are the input's once it is done.
  if (::fchmod(file.get(), mode | kOwnerReadsAndWrites) != 0) return fail();
  kept = mode;
  return file;
}

void HeldFolder::remove(const std::string& name) const {
  ::unlinkat(folder_.get(), name.c_str(), 0);
}

HeldFolder::Naming HeldFolder::name(int file, const std::string& hidden,
                                    const std::string& name) const {
  if (::linkat(AT_FDCWD, descriptorPath(file).c_str(), folder_.get(), name.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
    return Naming::named;
  }
  if (errno == EEXIST) return Naming::taken;
  // No hard links here (FAT says EPERM), or no more for this file: the hidden name is renamed.
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return Naming::failed;
  if (::renameat2(folder_.get(), hidden.c_str(), folder_.get(), name.c_str(), RENAME_NOREPLACE) ==
      0) {
    return Naming::named;
  }
  return errno == EEXIST ? Naming::taken : Naming::failed;
}

std::optional<platform::RegularFile> reopenForReading(int file) {
  platform::Descriptor reading(::open(descriptorPath(file).c_str(), O_RDONLY | O_CLOEXEC));
  if (!reading.valid()) return std::nullopt;
  return platform::RegularFile::adopt(std::move(reading));
}

}  // namespace host
