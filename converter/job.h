#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "converter/chosen_input.h"
#include "platform/core/uuid.h"

namespace host {

// JobState is where one job (one input of a request) stands. A job is queued until the engine
// starts it, then running; it ends done (its output is placed), failed, skipped (nothing to do)
// or cancelled (the user stopped it).
enum class JobState { queued, running, done, failed, skipped, cancelled };

// hasEnded: nothing more will happen to a job in `state`.
constexpr bool hasEnded(JobState state) {
  return state != JobState::queued && state != JobState::running;
}

// recordedState: the job's state as its acknowledgement records it. A running job is recorded
// as queued: a host that takes over from one killed mid-job starts it again.
std::string_view recordedState(JobState state);
// jobStateOf: the state an acknowledgement's text names; nullopt for a text that names none.
std::optional<JobState> jobStateOf(std::string_view text);

// Job is one input of an accepted request.
struct Job {
  platform::Uuid id;             // in the acknowledgement's `jobs`; also tags its hidden output
  std::filesystem::path source;  // the file it converts
  JobState state = JobState::queued;
  std::string failure = {};       // why it failed, for the user; "" when not known here
  InputCheck check = {};          // what conversion must find at `source`: the file that was chosen
  bool originalTrashed = false;   // done, and `source` went to the Trash
  std::string note = {};          // done, without something of its input's (the cover)
  std::string originalKept = {};  // done, its original asked to go to the Trash, and why it stayed
  // chosenFolder: the folder the user chose that `source` was found in; its output keeps its
  // place below that folder (settings::treeOutputPlaceFor). None for a file chosen on its own.
  std::optional<std::filesystem::path> chosenFolder = std::nullopt;
};

}  // namespace host
