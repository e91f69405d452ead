#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/url.h"
#include "platform/core/uuid.h"
#include "platform/notifications/notification.h"

namespace host {

// FailedFile is one input that was not converted: its file name (valid UTF-8, as shown) and
// the plain reason (converter/failure_reasons.h).
struct FailedFile {
  std::string name;
  std::string reason;
  bool operator==(const FailedFile&) const = default;
};

// RequestOutcome is how a conversion request ended, once its acknowledgement is terminal on
// disk: what the user is told.
struct RequestOutcome {
  platform::Uuid id;
  std::string format;                // the request's format; empty when no longer known
  std::size_t converted = 0;         // jobs "done"
  std::vector<FailedFile> failures;  // failed jobs whose input is known, in job order
  std::size_t failedUnnamed = 0;     // failed jobs whose input is no longer known
  std::vector<platform::Url> outputs;
  std::vector<FailedFile> skipped = {};  // jobs with nothing to do, each with why
  std::size_t cancelled = 0;             // jobs the user stopped
  std::uint32_t replaces = 0;  // the notification that showed its progress, which it replaces
  std::size_t trashed = 0;     // originals moved to the Trash after their outputs were verified
  std::vector<FailedFile> notes = {};  // converted files whose output lacks something, and what
  std::vector<platform::Uuid> undoable = {};  // the requests that made files, which Undo undoes
  // converted files whose original was to go to the Trash and stayed, and why
  std::vector<FailedFile> kept = {};
};

// combined: `first` and `then` told as one: their counts added, their files and outputs in
// order; the format kept when both have the same one. For a batch of requests that ended
// together, told in one notification.
RequestOutcome combined(RequestOutcome first, const RequestOutcome& then);

// OutcomeHandler hears of each request that has ended; it runs on the host's thread between
// its looks at the queue, so it must not wait.
using OutcomeHandler = std::function<void(const RequestOutcome&)>;

// notificationFor is the desktop notification that tells `outcome`, word for word:
// - every file converted: "Converted to MP3", "Tonebrook converted 1 file." (or "7 files.");
// - some failed: "Converted 6 of 7 files to MP3";
// - none converted: "Could not convert to MP3" (one file), "Could not convert 3 files to MP3";
// - nothing to do: "Nothing to convert to MP3";
// - stopped by the user: "Cancelled after 3 of 16 files", or before any: "Conversion to MP3
// cancelled"
//   with "No file was converted.";
// with one body line per failed file, "“notes.wav”: not an audio file", and for failed files
// whose names are lost "2 files could not be converted.", then one line per skipped file,
// "“song.mp3” is already MP3", then one line per converted file whose output lacks something,
// "“song.mp3”: cover not kept: too large", and last, when originals went to the Trash, "1 original
// was moved to the Trash." (or "3 originals were moved to the Trash."), then, for originals that
// stayed although they were to go, "1 original was kept: its output holds 1 of 2 tracks" when it
// is the only file converted, else "2 originals were kept:" and a line for each,
// "“live.mka”: its output holds 1 of 2 tracks". Without a known format the
// summary ends before " to ...". The format is shown in upper case. Any failure makes it a
// failure notification; the outputs are the items to show.
platform::DesktopNotification notificationFor(const RequestOutcome& outcome);

}  // namespace host
