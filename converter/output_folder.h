#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/descriptor.h"
#include "platform/core/files.h"

namespace host {

// Why an output folder is refused: another account could swap or read what is made there.
inline constexpr std::string_view kFolderOfAnotherAccountReason =
    "the output folder belongs to another account";
inline constexpr std::string_view kFolderOpenToOthersReason =
    "other accounts can change the output folder";

// HeldFolder is a job's output folder, opened once and held for as long as the job: the hidden
// output is created in it, checked and given its final name through its descriptor, never by a
// path that another account could point elsewhere in the meantime. Only a folder this account
// owns, and that other accounts cannot change (not writable by them, or with the sticky bit, so
// nobody else can remove or rename what is in it), is held.
class HeldFolder {
 public:
  struct Opening;

  // open: the folder at `path` (absolute). With `madeWhenMissing`, what is missing of it is
  // made, one folder at a time from the last one that is there, and a folder it opens or makes
  // that way is never reached through a link another account made (one of this account's own
  // links is followed, and its target judged like any folder).
  static Opening open(const std::filesystem::path& path, bool madeWhenMissing);

  const std::filesystem::path& path() const noexcept { return path_; }

  // createFile creates `name` in the folder for reading and writing, never through a link or
  // over a file, and never more open than `input` (a file's stat): its read and write bits at
  // most, as the creation's umask leaves them, its group's bits only where the output has the
  // input's group (a setgid folder gives its own), and no access list inherited from the
  // folder's default one. Until it is complete its owner may also read and write it (ffmpeg opens
  // it again to write, the checks to read), which opens it to nobody else; `kept` is given the
  // mode it has once complete. Invalid, with errno set, when it cannot be created.
  platform::Descriptor createFile(const std::string& name, const struct stat& input,
                                  mode_t& kept) const;

  // remove drops `name` from the folder; a name that is not there is no error.
  void remove(const std::string& name) const;

  enum class Naming { named, taken, failed };
  // name gives the file open as `file`, created here as `hidden`, the further name `name`
  // without ever replacing what is there: a second hard link made through the descriptor, or,
  // where the file system has none, `hidden` renamed (by name, in this folder that only this
  // account changes). taken: something is there already.
  Naming name(int file, const std::string& hidden, const std::string& name) const;

 private:
  HeldFolder(std::filesystem::path path, platform::Descriptor folder)
      : path_(std::move(path)), folder_(std::move(folder)) {}

  std::filesystem::path path_;
  platform::Descriptor folder_;
};

struct HeldFolder::Opening {
  std::optional<HeldFolder> folder;
  std::string failure;  // why not, for the user (converter/failure_reasons.h)
};

// reopenForReading: the file open as `file` (whatever its name is now), opened again for
// reading from its start, for a child or prober that reads a file it is given.
std::optional<platform::RegularFile> reopenForReading(int file);

}  // namespace host
