/*
 * Turns how a conversion request ended into the words of its desktop notification, and merges the
 * outcomes of requests that ended together. notificationFor takes its summary from summaryOf and
 * builds its body from three parts in order: bodyOf, which adds skip and note lines through
 * withSkips, then trashLineOf, then keptLinesOf. fileLine picks a space or a colon after each
 * quoted name. combined adds up counts and appends lists, so that one notification can tell a
 * whole batch.
 */
#include "host/request_outcome.h"

#include "exchange/formats.h"

namespace host {
namespace {

// Gives "0 files" for zero and "1 file" for one.
std::string files(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

// fileLine: the line for one file: a reason that reads as what the file is or has ("is already
// MP3", "has no sound") follows its name, any other after a colon ("already converted").
std::string fileLine(const FailedFile& file) {
  // A reason that reads as a predicate follows the name directly: "is already MP3" gives
  // “song.mp3” is already MP3, while "not an audio file" gives “notes.wav”: not an audio file.
  const bool predicate = file.reason.starts_with("is ") || file.reason.starts_with("was ") ||
                         file.reason.starts_with("has ");
  return "\u201c" + file.name + "\u201d" + (predicate ? " " : ": ") + file.reason;
}

// withSkips: `body`, a line for each file skipped, and one for each converted file whose output
// lacks something.
std::string withSkips(std::string body, const RequestOutcome& outcome) {
  for (const FailedFile& skipped : outcome.skipped) {
    // The empty check keeps a body that starts with skips from opening with a blank line.
    if (!body.empty()) body += '\n';
    body += fileLine(skipped);
  }
  for (const FailedFile& noted : outcome.notes) {
    if (!body.empty()) body += '\n';
    // Notes always take a colon, even when their reason starts with "is ".
    body += "\u201c" + noted.name + "\u201d: " + noted.reason;
  }
  return body;
}

std::string summaryOf(const RequestOutcome& outcome) {
  // Named and unnamed failures both count; total leaves out skipped and cancelled jobs.
  const std::size_t failed = outcome.failures.size() + outcome.failedUnnamed;
  const std::size_t total = outcome.converted + failed;
  const std::string target =
      outcome.format.empty() ? "" : " to " + FinderConversion::shownNameOf(outcome.format);
  // Cancellation is tested first, so a cancelled request reads as cancelled even when some of its
  // jobs failed.
  if (outcome.cancelled > 0 && outcome.converted == 0) return "Conversion" + target + " cancelled";
  if (outcome.cancelled > 0) {
    // The count here includes skipped and cancelled jobs, and no target is added: 3 converted, 1
    // failed, 2 skipped and 10 cancelled give "Cancelled after 3 of 16 files".
    return "Cancelled after " + std::to_string(outcome.converted) + " of " +
           files(total + outcome.skipped.size() + outcome.cancelled);
  }
  // Reached only when every job was skipped.
  if (failed == 0 && outcome.converted == 0 && !outcome.skipped.empty()) {
    return "Nothing to convert" + target;
  }
  // This also covers an outcome whose counts are all zero.
  if (failed == 0) return "Converted" + target;
  if (outcome.converted > 0) {
    // Example: 6 converted and 1 failed give "Converted 6 of 7 files to MP3".
    return "Converted " + std::to_string(outcome.converted) + " of " + files(total) + target;
  }
  // A lone failure names no count: "Could not convert to MP3", or "Could not convert the file"
  // when the format is unknown.
  if (total == 1)
    return target.empty() ? "Could not convert the file" : "Could not convert" + target;
  return "Could not convert " + files(total) + target;
}

std::string bodyOf(const RequestOutcome& outcome) {
  std::string body;
  if (outcome.failures.empty() && outcome.failedUnnamed == 0) {
    if (outcome.converted == 0 && outcome.cancelled > 0) {
      body = "No file was converted.";
    } else if (outcome.converted > 0 || outcome.skipped.empty()) {
      body = "Tonebrook converted " + files(outcome.converted) + ".";
    }
    return withSkips(std::move(body), outcome);
  }
  for (const FailedFile& failed : outcome.failures) {
    if (!body.empty()) body += '\n';
    body += fileLine(failed);
  }
  // Failures with lost names are told together on one line, after the named ones.
  if (outcome.failedUnnamed > 0) {
    if (!body.empty()) body += '\n';
    body += files(outcome.failedUnnamed) + " could not be converted.";
  }
  return withSkips(std::move(body), outcome);
}

// trashLineOf: the line that tells how many originals went to the Trash; empty for none.
std::string trashLineOf(std::size_t trashed) {
  if (trashed == 0) return {};
  // Each line starts with its own newline because it is appended straight after the body.
  if (trashed == 1) return "\n1 original was moved to the Trash.";
  return "\n" + std::to_string(trashed) + " originals were moved to the Trash.";
}

// keptLinesOf: the lines that tell which originals stayed although they were to go to the Trash,
// and why; empty for none.
std::string keptLinesOf(const RequestOutcome& outcome) {
  const std::vector<FailedFile>& kept = outcome.kept;
  if (kept.empty()) return {};
  // When there is one kept original and at most one converted file, the reason is given without
  // the name, because the file is already clear from context.
  if (kept.size() == 1 && outcome.converted <= 1) {
    return "\n1 original was kept: " + kept.front().reason;
  }
  std::string lines = "\n" + std::to_string(kept.size()) +
                      (kept.size() == 1 ? " original was kept:" : " originals were kept:");
  for (const FailedFile& original : kept) {
    lines += "\n\u201c" + original.name + "\u201d: " + original.reason;
  }
  return lines;
}

}  // namespace

RequestOutcome combined(RequestOutcome first, const RequestOutcome& then) {
  // Different formats clear the format, and once cleared it stays empty through later merges, so
  // the summary drops " to ...".
  if (first.format != then.format) first.format.clear();
  // The merged outcome carries the id of the later request.
  first.id = then.id;
  first.converted += then.converted;
  first.failures.insert(first.failures.end(), then.failures.begin(), then.failures.end());
  first.failedUnnamed += then.failedUnnamed;
  first.outputs.insert(first.outputs.end(), then.outputs.begin(), then.outputs.end());
  first.skipped.insert(first.skipped.end(), then.skipped.begin(), then.skipped.end());
  first.cancelled += then.cancelled;
  first.trashed += then.trashed;
  first.notes.insert(first.notes.end(), then.notes.begin(), then.notes.end());
  first.undoable.insert(first.undoable.end(), then.undoable.begin(), then.undoable.end());
  first.kept.insert(first.kept.end(), then.kept.begin(), then.kept.end());
  // Zero means no progress notification to replace; the first nonzero value wins.
  first.replaces = first.replaces != 0 ? first.replaces : then.replaces;
  return first;
}

platform::DesktopNotification notificationFor(const RequestOutcome& outcome) {
  // Only failures make it a failure notification; skips, cancellations and kept originals do not.
  return {summaryOf(outcome), bodyOf(outcome) + trashLineOf(outcome.trashed) + keptLinesOf(outcome),
          !outcome.failures.empty() || outcome.failedUnnamed > 0, outcome.outputs,
          outcome.replaces};
}

}  // namespace host
