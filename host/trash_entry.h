#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/undo_record.h"
#include "platform/core/files.h"

// The freedesktop Trash as GIO fills it: a trashed file in the "files" folder of the trash of
// its volume (the user's own, $XDG_DATA_HOME/Trash, for the home's volume; "$topdir/.Trash/$uid"
// or "$topdir/.Trash-$uid" on another), under its name or "stem.N.ext" when that is taken, with
// "info/<that name>.trashinfo" telling its original path and deletion date.
namespace host {

// trashEntryOf finds the entry that `original` became when it was just moved to the Trash: the
// newest entry whose .trashinfo names `original`, and, when `identity` is known, that is still
// that file (a move within one volume keeps device and inode). Nullopt when none is found.
std::optional<TrashedOriginal> trashEntryOf(const std::filesystem::path& original,
                                            const std::optional<platform::FileIdentity>& identity);

// Restored is where restoreFromTrash put a file back, or why it could not.
struct Restored {
  std::optional<std::filesystem::path> place;  // its original place, or beside it
  std::string problem;                         // empty when it was put back
};

// restoreFromTrash moves the trashed file back to its original place, byte for byte (a rename
// within one volume, else GIO's move), never over a file: when the name is taken it goes
// beside it as "name (restored).ext" (then "name (restored 2).ext"...). Its .trashinfo goes
// with it. A missing folder is made again. Only the very file that was trashed is moved.
Restored restoreFromTrash(const TrashedOriginal& entry);

}  // namespace host
