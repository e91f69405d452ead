/*
 * Converts JobState values to the texts acknowledgements record and back, both directions
 * searching the one table.
 */
#include "converter/job.h"

#include <array>
#include <utility>

namespace host {
namespace {

constexpr std::array<std::pair<JobState, std::string_view>, 6> kStateTexts = {{
    {JobState::queued, "queued"},
    {JobState::running, "running"},
    {JobState::done, "done"},
    {JobState::failed, "failed"},
    {JobState::skipped, "skipped"},
    {JobState::cancelled, "cancelled"},
}};

}  // namespace

std::string_view recordedState(JobState state) {
  // A value outside the table also ends as "queued".
  if (state == JobState::running) state = JobState::queued;
  for (const auto& [known, text] : kStateTexts) {
    if (known == state) return text;
  }
  return "queued";
}

std::optional<JobState> jobStateOf(std::string_view text) {
  // Exact, case-sensitive match. "running" still maps back to running, though recordedState never
  // writes it.
  for (const auto& [state, known] : kStateTexts) {
    if (known == text) return state;
  }
  return std::nullopt;
}

}  // namespace host
