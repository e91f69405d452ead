#pragma once

#include <string>
#include <vector>

#include "services/outcome_wait.h"

namespace services {

// OutcomeReport is what `--wait` prints once the sent requests have ended: one line per output
// for standard output (its path), one sentence per file not converted and the closing hints
// for standard error, every text as platform::shownText makes it safe for a terminal.
struct OutcomeReport {
  std::vector<std::string> outputs;
  std::vector<std::string> problems;
  bool everyFileConverted = true;
};

// reportOf reads each request's jobs in the order of its files (job N is file N): a "done" job
// has the next of the acknowledgement's outputs (the converter records them in job order);
// any other state, a missing job and a request without an acknowledgement leave its file not
// converted: "Tonebrook could not convert “/music/a.wav”." for "failed", "Tonebrook did not
// convert “/music/a.wav” (skipped)." for any other state. Reasons are only in the converter's
// notification and log, so a closing sentence points there when a file failed; another says
// when the converter stopped before the end, or when a request could not be followed.
OutcomeReport reportOf(const std::vector<SentRequest>& sent, const std::vector<RequestEnd>& ends);

// The closing sentences.
inline constexpr std::string_view kReasonsSentence =
    "Tonebrook's notification and its log (journalctl --user -t Tonebrook) say why.";
inline constexpr std::string_view kConverterGoneSentence =
    "Tonebrook stopped before converting every file; it goes on with them the next time it "
    "starts.";
inline constexpr std::string_view kNotFollowedSentence =
    "Tonebrook accepted the files, but their conversion could not be followed from here.";

}  // namespace services
