/*
 * Carries out the undo command: it takes the request named on the command line, or else the
 * request whose undo record is paired with the most recently written answer, and undoes only that
 * one through undoRequests. The outcome is printed the way the notification would show it, and
 * then turned into the exit status.
 */
#include "host/undo_command.h"

#include <cstdio>
#include <optional>

#include "exchange/constants.h"
#include "exchange/record_files.h"
#include "host/undo.h"
#include "host/undo_record.h"
#include "platform/core/uuid.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// latestRequest: of the requests with a record of what they made, the one whose answer was
// written last (its record when the answer is gone); nullopt when there is none.
std::optional<platform::Uuid> latestRequest(const fs::path& root) {
  std::optional<platform::Uuid> latest;
  // Starting at the lowest possible time lets the first readable record win. A later record with
  // an equal time replaces it, so ties go to whichever entry the directory lists last.
  fs::file_time_type newest = fs::file_time_type::min();
  std::error_code error;
  // With the error-taking iterator, a missing undo folder yields no entries instead of throwing,
  // and the function returns nullopt.
  for (const fs::directory_entry& entry : fs::directory_iterator(root / kUndoFolder, error)) {
    const std::string name = entry.path().filename().string();
    // Hidden names and anything that is not a .json record are skipped.
    if (name.starts_with('.') || !name.ends_with(".json")) continue;
    const std::optional<platform::Uuid> id =
        platform::Uuid::parse(std::string_view(name).substr(0, name.size() - 5));
    if (!id) continue;
    std::error_code missing;
    fs::file_time_type written =
        fs::last_write_time(FinderConversion::acknowledgements(root) / name, missing);
    // When the answer is gone, the record's own write time stands in for it.
    if (missing) written = entry.last_write_time(missing);
    // A record whose time cannot be read at all is left out of the choice.
    if (missing || written < newest) continue;
    newest = written;
    latest = id;
  }
  return latest;
}

}  // namespace

int runUndo(const std::vector<std::string>& arguments) {
  // An empty list means "the latest"; more than one argument is a usage error.
  if (arguments.size() > 1) {
    std::fputs("usage: Tonebrook --undo [REQUEST-ID]\n", stderr);
    return 2;
  }
  const fs::path root = FinderConversion::stateRoot();
  std::optional<platform::Uuid> id;
  if (arguments.empty()) {
    id = latestRequest(root);
    if (!id) {
      std::puts("Nothing to undo.");
      return 1;
    }
  } else {
    id = platform::Uuid::parse(arguments.front());
    if (!id) {
      std::fprintf(stderr, "Tonebrook: \"%s\" is not a request identifier.\n",
                   arguments.front().c_str());
      return 2;
    }
  }
  const UndoOutcome outcome = undoRequests(root, {*id});
  const platform::DesktopNotification told = undoneNotification(outcome);
  std::printf("%s\n", told.summary.c_str());
  if (!told.body.empty()) std::printf("%s\n", told.body.c_str());
  // Exit 0 needs every file undone and none of the four flags set.
  const bool whole = !outcome.already && !outcome.gone && !outcome.nothing && !outcome.running &&
                     outcome.undone == outcome.files;
  return whole ? 0 : 1;
}

}  // namespace host
