// What `--wait` prints once the requests have ended.
#include "services/outcome_report.h"

#include <gtest/gtest.h>

namespace {

using FinderConversion::Acknowledgement;
using platform::Url;
using platform::Uuid;

Url file(const std::string& path) {
  return Url::fromFilePath(path);
}

// ended: a terminal acknowledgement with one job per state, and `outputs`.
services::RequestEnd ended(const std::vector<std::string>& states, std::vector<Url> outputs) {
  // A terminal, accepted acknowledgement with a random id; each state gets a fresh job, keyed by
  // that job's text.
  Acknowledgement ack;
  ack.id = Uuid::random();
  ack.accepted = true;
  ack.terminal = true;
  for (const std::string& state : states) {
    ack.jobs.push_back(Uuid::random());
    ack.states[ack.jobs.back().text()] = state;
  }
  ack.outputs = std::move(outputs);
  // The second member is false; the last case pairs it true with no acknowledgement and expects
  // the converter-gone sentence.
  return {ack, false};
}

TEST(OutcomeReport, EachFileItsOutputOrWhyNotAndSuccessOnlyWhenAllConverted) {
  // The second path holds an escape byte; the report prints it as the literal characters "\x1b",
  // never raw.
  const std::vector<Url> two = {file("/m/a.wav"), file("/m/b\x1b[2J.wav")};
  const std::string reasons(services::kReasonsSentence);
  const struct {
    const char* name;
    std::vector<services::SentRequest> sent;
    std::vector<services::RequestEnd> ends;
    std::vector<std::string> outputs;
    std::vector<std::string> problems;
    bool converted;
  } cases[] = {
      {"all done",
       {{two, Uuid::random()}},
       {ended({"done", "done"}, {file("/m/a.mp3"), file("/m/b\x1b[2J.mp3")})},
       {"/m/a.mp3", "/m/b\\x1b[2J.mp3"},
       {},
       true},
      {"one failed",
       {{two, Uuid::random()}},
       {ended({"failed", "done"}, {file("/m/b\x1b[2J.mp3")})},
       {"/m/b\\x1b[2J.mp3"},
       {"Tonebrook could not convert \u201c/m/a.wav\u201d.", reasons},
       false},
      {"skipped, cancelled and states to come",
       {{{file("/m/a.wav"), file("/m/b.wav"), file("/m/c\n.wav")}, Uuid::random()}},
       {ended({"skipped", "cancelled", "paused\x9b"}, {})},
       {},
       {"Tonebrook did not convert \u201c/m/a.wav\u201d (skipped).",
        "Tonebrook did not convert \u201c/m/b.wav\u201d (cancelled).",
        "Tonebrook did not convert \u201c/m/c\\n.wav\u201d (paused\xef\xbf\xbd)."},
       false},
      {"a job the acknowledgement lacks",
       {{two, Uuid::random()}},
       {ended({"done"}, {file("/m/a.mp3")})},
       {"/m/a.mp3"},
       {"Tonebrook did not convert \u201c/m/b\\x1b[2J.wav\u201d (unknown)."},
       false},
      {"two requests, the second not followed, the third's converter gone",
       {{two, Uuid::random()},
        {{file("/m/c.wav")}, std::nullopt},
        {{file("/m/d.wav")}, Uuid::random()}},
       {ended({"done", "done"}, {file("/m/a.mp3"), file("/m/b.mp3")}), {}, {std::nullopt, true}},
       {"/m/a.mp3", "/m/b.mp3"},
       {std::string(services::kConverterGoneSentence), std::string(services::kNotFollowedSentence)},
       false},
  };
  // Ends are matched to sent requests by position, so {} stands for the request with no id to
  // follow.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const services::OutcomeReport report = services::reportOf(c.sent, c.ends);
    EXPECT_EQ(report.outputs, c.outputs);
    EXPECT_EQ(report.problems, c.problems);
    // Only "all done" converts every file; a failed, skipped, unknown or unfollowed file makes it
    // false.
    EXPECT_EQ(report.everyFileConverted, c.converted);
  }
}

}  // namespace
