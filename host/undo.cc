/*
 * Undoes conversion requests by id. A request that is still converting is skipped. Otherwise the
 * request's undo record is locked with flock, every output that is still the very file made is
 * removed, each trashed original is put back, and the record is marked undone. UndoOutcome gathers
 * counts, flags and lines across all ids, and undoneNotification turns that outcome into the words
 * shown, testing the special cases before the counts.
 */
#include "host/undo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "exchange/record_files.h"
#include "host/trash_entry.h"
#include "host/undo_record.h"
#include "platform/core/unicode.h"

namespace host {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
  return "\u201c" + platform::validUtf8(path.filename().string()) + "\u201d";
}

std::string files(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

// removeOutput removes the output `made`, only while it is that file; the line that tells why
// it stays, empty when it went.
std::string removeOutput(const MadeFile& made, bool& faulted) {
  const fs::path path = made.location.filePath().value_or(fs::path());
  const std::optional<MadeFile> now = madeFileAt(path);
  if (!now) return quoted(path) + " is no longer where it was made and was left";
  // Any difference in identity, size or modification time means the file changed after it was
  // made, so it is kept rather than deleted.
  if (now->identity != made.identity || now->size != made.size ||
      now->modifiedNs != made.modifiedNs) {
    return quoted(path) + " was changed since it was made and was kept";
  }
  // ENOENT means the file vanished after the check, which counts as removed; any other error sets
  // faulted.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    faulted = true;
    return quoted(path) + " could not be removed: " + std::strerror(errno);
  }
  return {};
}

// undoEntry undoes one converted file; true when nothing of it stays.
bool undoEntry(const UndoEntry& entry, UndoOutcome& outcome) {
  bool whole = true;
  // A kept output does not stop the original from being restored; it only makes this entry
  // partial.
  if (std::string kept = removeOutput(entry.output, outcome.faulted); !kept.empty()) {
    outcome.lines.push_back(std::move(kept));
    whole = false;
  }
  // Without a trashed original there is nothing to put back.
  if (!entry.original) return whole;
  const fs::path original = entry.original->original.filePath().value_or(fs::path());
  const Restored restored = restoreFromTrash(*entry.original);
  if (!restored.place) {
    outcome.faulted = true;
    outcome.lines.push_back(quoted(original) +
                            " could not be put back from the Trash: " + restored.problem);
    return false;
  }
  // A file put back under another name still counts as wholly undone, but the user is told the new
  // name.
  if (*restored.place != original) {
    outcome.lines.push_back(quoted(original) + " was put back as " + quoted(*restored.place) +
                            ": its name was taken");
  }
  return whole;
}

// RecordLock holds the flock of a request's record while it is undone.
class RecordLock {
 public:
  // O_NOFOLLOW and a failed open leave fd_ at -1, and take then returns false.
  explicit RecordLock(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {}
  ~RecordLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  // take waits for an undo under way to end; false when the record cannot be opened.
  bool take() { return fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0; }

 private:
  int fd_;
};

}  // namespace

UndoOutcome undoRequests(const fs::path& root, const std::vector<platform::Uuid>& ids) {
  UndoOutcome outcome;
  std::size_t undoneBefore = 0;
  for (const platform::Uuid& id : ids) {
    // A request still converting would record outputs after its Undo.
    const auto answer = FinderConversion::tryRead<FinderConversion::Acknowledgement>(
        FinderConversion::acknowledgements(root) / FinderConversion::fileName(id));
    // An accepted, unfinished request adds nothing to files, so a lone running request yields
    // "Cannot undo yet".
    if (answer && answer->accepted && !answer->terminal) {
      outcome.running = true;
      continue;
    }
    const fs::path path = undoRecordPath(root, id);
    RecordLock lock(path);
    std::optional<UndoRecord> record;
    // Reading under the lock means a second, concurrent Undo sees the record the first one wrote,
    // already marked undone.
    if (lock.take()) {
      try {
        record = decodeUndoRecord(FinderConversion::readDocument(path));
      } catch (const std::exception&) {
        // A record that cannot be decoded is treated as missing.
        record.reset();
      }
    }
    if (!record) {
      // An answer without a record: the request made nothing; neither: both were swept.
      (answer ? outcome.nothing : outcome.gone) = true;
      continue;
    }
    // Records that were undone before still count toward files.
    outcome.files += record->entries.size();
    if (record->undone) {
      ++undoneBefore;
      continue;
    }
    for (const UndoEntry& entry : record->entries) {
      if (undoEntry(entry, outcome)) ++outcome.undone;
    }
    // The record is marked undone even when some entries failed, so a later Undo reports "Already
    // undone" instead of trying again.
    record->undone = true;
    try {
      FinderConversion::writeDocument(encodeUndoRecord(*record), path);
    } catch (const std::exception& error) {
      outcome.faulted = true;
      outcome.lines.push_back(std::string("Tonebrook could not note that it was undone: ") +
                              error.what());
    }
  }
  // Set only when every id was undone before: of two ids where only one was undone earlier,
  // already stays false.
  outcome.already = !ids.empty() && undoneBefore == ids.size();
  return outcome;
}

platform::DesktopNotification undoneNotification(const UndoOutcome& outcome) {
  platform::DesktopNotification told;
  // running, gone and nothing take effect only when no request added any files; a mixed batch
  // falls through to the counts.
  if (outcome.running && outcome.files == 0) {
    told.summary = "Cannot undo yet";
    told.body = "This conversion is still running.";
    return told;
  }
  if (outcome.gone && outcome.files == 0) {
    told.summary = "Cannot undo";
    told.body = "Its record is gone: Tonebrook keeps it for a week.";
    return told;
  }
  if (outcome.nothing && outcome.files == 0) {
    told.summary = "Nothing to undo";
    told.body = "This conversion made no file.";
    return told;
  }
  if (outcome.already) {
    told.summary = "Already undone";
    told.body = "This conversion was undone before.";
    return told;
  }
  // Example: 3 files with 2 undone give "Undone: 2 of 3 files"; with none undone it reads "Could
  // not undo 3 files".
  if (outcome.undone == outcome.files) {
    told.summary = "Undone: " + files(outcome.files);
  } else if (outcome.undone > 0) {
    told.summary = "Undone: " + std::to_string(outcome.undone) + " of " + files(outcome.files);
  } else {
    told.summary = "Could not undo " + files(outcome.files);
  }
  for (const std::string& line : outcome.lines) {
    if (!told.body.empty()) told.body += '\n';
    told.body += line;
  }
  // Lines about changed or moved outputs do not by themselves make it a failure; only faulted
  // steps do.
  told.failure = outcome.faulted;
  return told;
}

}  // namespace host
