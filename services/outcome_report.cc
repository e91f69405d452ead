/*
 * Turns the sent requests and their ends into what `--wait` prints. Request N is paired with end
 * N, and file N of a request with job N of its acknowledgement. Done jobs take the
 * acknowledgement's outputs in order, so the output paths follow the done files. Every other case
 * adds one sentence per file and clears everyFileConverted. Flags gathered over all requests add
 * each closing sentence at most once, after every per-file sentence.
 */
#include "services/outcome_report.h"

#include "platform/core/log.h"

namespace services {
namespace {

std::string shownPath(const platform::Url& file) {
  const auto path = file.filePath();
  // A file: URL with a local path shows that path; any other URL shows its whole text.
  return platform::shownText(path ? path->string() : file.text());
}

std::string quoted(const platform::Url& file) {
  return "\u201c" + shownPath(file) + "\u201d";
}

}  // namespace

OutcomeReport reportOf(const std::vector<SentRequest>& sent, const std::vector<RequestEnd>& ends) {
  OutcomeReport report;
  bool failed = false;
  bool gone = false;
  bool unfollowed = false;
  for (std::size_t index = 0; index < sent.size() && index < ends.size(); ++index) {
    const std::vector<platform::Url>& files = sent[index].files;
    const RequestEnd& end = ends[index];
    if (!end.acknowledgement) {
      report.everyFileConverted = false;
      (end.converterGone ? gone : unfollowed) = true;
      continue;
    }
    const FinderConversion::Acknowledgement& ack = *end.acknowledgement;
    std::size_t nextOutput = 0;
    for (std::size_t job = 0; job < files.size(); ++job) {
      std::string state = "unknown";
      if (job < ack.jobs.size()) {
        if (auto found = ack.states.find(ack.jobs[job].text()); found != ack.states.end()) {
          state = found->second;
        }
      }
      if (state == "done") {
        // nextOutput moves only on done jobs: with jobs done, failed, done and outputs [x, y], the
        // first file gets x and the third y.
        if (nextOutput < ack.outputs.size()) {
          report.outputs.push_back(shownPath(ack.outputs[nextOutput++]));
        }
        continue;
      }
      report.everyFileConverted = false;
      if (state == "failed") {
        failed = true;
        report.problems.push_back("Tonebrook could not convert " + quoted(files[job]) + ".");
      } else {
        report.problems.push_back("Tonebrook did not convert " + quoted(files[job]) + " (" +
                                  platform::shownText(state) + ").");
      }
    }
  }
  if (failed) report.problems.emplace_back(kReasonsSentence);
  if (gone) report.problems.emplace_back(kConverterGoneSentence);
  if (unfollowed) report.problems.emplace_back(kNotFollowedSentence);
  return report;
}

}  // namespace services
