/*
 * Records one placed output for Undo: it reads the output's current state, adds where the trashed
 * source went when asked, and passes one entry to recordMade, logging each failure instead of
 * throwing.
 */
#include "converter/made_files.h"

#include <exception>
#include <optional>
#include <string>

#include "host/log.h"
#include "host/trash_entry.h"
#include "host/undo_record.h"
#include "platform/core/unicode.h"

namespace host {

void noteMade(const AcceptedRequest& accepted, const Job& job, const std::filesystem::path& output,
              bool trashed) {
  const std::string label =
      "request " + accepted.id.text() + ": " + platform::validUtf8(job.source.filename().string());
  const std::optional<MadeFile> made = madeFileAt(output);
  if (!made) {
    logEvent(label + ": its output is not there to be recorded; Undo leaves it");
    return;
  }
  UndoEntry entry{job.id, *made, std::nullopt};
  if (trashed) {
    entry.original = trashEntryOf(job.source, job.check.identity);
    // Without a Trash entry the output is still recorded, only with no original to restore.
    if (!entry.original) logEvent(label + ": its original is not found in the Trash for Undo");
  }
  try {
    recordMade(accepted.root, accepted.id, {entry});
  } catch (const std::exception& error) {
    logEvent(label + ": not recorded for Undo: " + error.what());
  }
}

}  // namespace host
