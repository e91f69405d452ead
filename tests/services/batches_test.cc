// Large selections go in calls of at most 16 files, one after the other.
#include "services/batches.h"

#include <gtest/gtest.h>

#include "exchange/records.h"
#include "platform/core/error.h"

namespace {

// The paths are numbered, so each file is distinct and both order and duplicates can be checked.
std::vector<platform::Url> filesNumbered(std::size_t count) {
  std::vector<platform::Url> files;
  for (std::size_t index = 0; index < count; ++index) {
    files.push_back(platform::Url::fromFilePath("/music/" + std::to_string(index) + ".wav"));
  }
  return files;
}

TEST(Batches, EveryFileOnceInOrderInCallsOfAtMostSixteenEachAnsweredFirst) {
  const struct {
    const char* name;
    std::size_t files;
    std::vector<std::size_t> calls;
  } cases[] = {
      {"one", 1, {1}},
      {"sixteen", 16, {16}},
      {"seventeen", 17, {16, 1}},
      {"thirty-three", 33, {16, 16, 1}},
      {"a thousand", 1000, std::vector<std::size_t>(62, 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> expected = c.calls;
    // 1000 files are 62 full calls of 16, which make 992, plus a last call of 8.
    if (c.files == 1000) expected.push_back(8);
    const std::vector<platform::Url> files = filesNumbered(c.files);
    std::vector<platform::Url> sent;
    std::vector<std::size_t> calls;
    // inCall would still be true if a call began before the previous one returned, so the flag
    // catches overlapping calls.
    bool inCall = false;
    const services::Sending sending = services::sendInBatches(
        files,
        [&](const std::vector<platform::Url>& batch) {
          EXPECT_FALSE(inCall) << "a call before the last one was answered";
          inCall = true;
          calls.push_back(batch.size());
          sent.insert(sent.end(), batch.begin(), batch.end());
          inCall = false;
        },
        FinderConversion::kMaximumInputs);
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(sent, files);
    EXPECT_EQ(sending.acceptedFiles, c.files);
    // One entry is recorded in accepted for each call.
    EXPECT_EQ(sending.accepted.size(), expected.size());
    EXPECT_EQ(sending.failure, std::nullopt);
    // With every file accepted there is no partial sentence.
    EXPECT_EQ(services::partialSentence(sending, c.files), std::nullopt);
  }
}

// The first refusal ends the sending with the service's sentence unchanged, and the client
// says what had been accepted before it.
TEST(Batches, TheFirstFailedCallEndsTheSendingWithItsSentence) {
  // The sentence is passed through unchanged as the failure.
  const std::string refusal = "The conversion add-on is finishing an update. Retry in a moment.";
  const struct {
    const char* name;
    std::size_t files;
    std::size_t failingCall;
    std::size_t calls;
    std::optional<std::string> partial;
  } cases[] = {
      {"the first call", 40, 0, 1, std::nullopt},
      {"the third call", 40, 2, 3,
       "Tonebrook accepted 32 of the 40 files; the other 8 were not sent."},
      {"the last of 33", 33, 2, 3,
       "Tonebrook accepted 32 of the 33 files; the other 1 was not sent."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t calls = 0;
    const services::Sending sending = services::sendInBatches(
        filesNumbered(c.files),
        [&](const std::vector<platform::Url>&) {
          // The throw comes on call failingCall + 1, and no later call is made, so calls ends at
          // failingCall + 1.
          if (calls++ == c.failingCall)
            throw platform::Error("Tonebrook.FinderConversion", 1, refusal);
        },
        16);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(sending.failure, refusal);
    // Each call before the failing one was a full batch of 16; with 33 files, a failure at the
    // third call leaves 32 accepted and 1 not sent.
    EXPECT_EQ(sending.acceptedFiles, c.failingCall * 16);
    // Nothing is accepted when the first call fails, so there is no partial sentence; the singular
    // "was" is used for 1 file.
    EXPECT_EQ(services::partialSentence(sending, c.files), c.partial);
  }
}

}  // namespace
