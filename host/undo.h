#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/uuid.h"
#include "platform/notifications/notification.h"

// Undo of a batch the user was told of: each converted file's output removed, when it is still
// the very file the request made, and its original, when it went to the Trash, put back.
namespace host {

// UndoOutcome is what an undo did, in words for the user (undoneNotification).
struct UndoOutcome {
  std::size_t files = 0;           // converted files recorded for the requests
  std::size_t undone = 0;          // of those, undone entirely
  std::vector<std::string> lines;  // each file kept or not put back, and each put back beside
  bool already = false;            // every request was undone before
  bool gone = false;               // a request's record is gone with its answer
  bool nothing = false;            // a request made no file
  bool running = false;            // a request is still converting: not undone
  bool faulted = false;            // something could not be done (not a file the user changed)
};

// undoRequests undoes the requests `ids` of the state root `root` (one batch). For each
// converted file: its output is removed only while it is the file the request made (device,
// inode, size and modification time as recorded when it got its final name); one changed,
// moved or deleted since is left and named. Its original, when the request moved it to the
// Trash, is put back (restoreFromTrash). A request still converting is left alone. Each
// request's record is locked while it is undone and
// marked undone afterwards, so a second undo says it was undone already.
UndoOutcome undoRequests(const std::filesystem::path& root, const std::vector<platform::Uuid>& ids);

// undoneNotification: how `outcome` is told, word for word:
// - all undone: "Undone: 16 files" (or "1 file");
// - some not: "Undone: 14 of 16 files", none: "Could not undo 16 files";
// - "Already undone" / "This conversion was undone before.";
// - "Cannot undo" / "Its record is gone: Tonebrook keeps it for a week.";
// - "Nothing to undo" / "This conversion made no file.";
// - "Cannot undo yet" / "This conversion is still running.";
// with one body line per file kept or put back beside its place.
platform::DesktopNotification undoneNotification(const UndoOutcome& outcome);

}  // namespace host
