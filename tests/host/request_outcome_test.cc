// What the user reads when a request has ended: the notification's texts, look and items.
#include "host/request_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::FailedFile;
using host::RequestOutcome;
using platform::Url;

// Checks the summary, body, failure flag and items of the notification built from each outcome in
// the table below.
TEST(NotificationForTest, SaysHowManyWereConvertedAndWhyEachOtherFailed) {
  // Two outputs, the second with a space in its name.
  const std::vector<Url> outputs{Url::fromFilePath("/music/a.mp3"),
                                 Url::fromFilePath("/music/b c.mp3")};
  const FailedFile notes{"notes.wav", "not an audio file"};
  // A name already holding U+FFFD, as names that are not valid UTF-8 arrive once replaced.
  const FailedFile take{"take \uFFFD.wav", "the disk is full"};
  // Each case pairs an outcome, given by position, with the texts expected from it; the first six
  // positions are id, format, converted count, named failures, unnamed failures and outputs.
  const struct {
    const char* name;
    RequestOutcome outcome;
    std::string summary;
    std::string body;
    bool failure;
  } cases[] = {
      {"one file",
       {{}, "mp3", 1, {}, 0, {outputs[0]}},
       "Converted to MP3",
       "Tonebrook converted 1 file.",
       false},
      {"seven files, in upper case",
       {{}, "aac", 7, {}, 0, outputs},
       "Converted to AAC",
       "Tonebrook converted 7 files.",
       false},
      {"six of seven",
       {{}, "mp3", 6, {notes}, 0, outputs},
       "Converted 6 of 7 files to MP3",
       "\u201cnotes.wav\u201d: not an audio file",
       true},
      {"none of one",
       {{}, "mp3", 0, {notes}, 0, {}},
       "Could not convert to MP3",
       "\u201cnotes.wav\u201d: not an audio file",
       true},
      {"none of three, a line each",
       {{}, "flac", 0, {notes, take, notes}, 0, {}},
       "Could not convert 3 files to FLAC",
       "\u201cnotes.wav\u201d: not an audio file\n\u201ctake \uFFFD.wav\u201d: the disk is full\n"
       "\u201cnotes.wav\u201d: not an audio file",
       true},
      {"converted, and one already in the format",
       {{}, "mp3", 2, {}, 0, outputs, {{"song.mp3", "is already MP3"}}},
       "Converted to MP3",
       "Tonebrook converted 2 files.\n\u201csong.mp3\u201d is already MP3",
       false},
      {"nothing to do",
       {{},
        "mp3",
        0,
        {},
        0,
        {},
        {{"song.mp3", "is already MP3"}, {"song.mp3", "was chosen twice"}}},
       "Nothing to convert to MP3",
       "\u201csong.mp3\u201d is already MP3\n\u201csong.mp3\u201d was chosen twice",
       false},
      {"converted, one without its cover",
       {{}, "flac", 2, {}, 0, outputs, {}, 0, 0, 0, {{"song.mp3", "cover not kept: too large"}}},
       "Converted to FLAC",
       "Tonebrook converted 2 files.\n\u201csong.mp3\u201d: cover not kept: too large",
       false},
      {"cancelled before any",
       {{}, "mp3", 0, {}, 0, {}, {}, 1},
       "Conversion to MP3 cancelled",
       "No file was converted.",
       false},
      {"cancelled after three of sixteen",
       {{}, "mp3", 3, {}, 0, outputs, {}, 13},
       "Cancelled after 3 of 16 files",
       "Tonebrook converted 3 files.",
       false},
      {"names lost with their request",
       {{}, "", 1, {}, 2, {outputs[0]}},
       "Converted 1 of 3 files",
       "2 files could not be converted.",
       true},
      {"the only file lost",
       {{}, "", 0, {}, 1, {}},
       "Could not convert the file",
       "1 file could not be converted.",
       true},
      {"three originals to the Trash",
       {{}, "mp3", 3, {}, 0, outputs, {}, 0, 0, 3},
       "Converted to MP3",
       "Tonebrook converted 3 files.\n3 originals were moved to the Trash.",
       false},
      {"one original to the Trash, one file failed",
       {{}, "wav", 1, {notes}, 0, {outputs[0]}, {}, 0, 0, 1},
       "Converted 1 of 2 files to WAV",
       "\u201cnotes.wav\u201d: not an audio file\n1 original was moved to the Trash.",
       true},
      {"named and lost",
       {{}, "ogg", 0, {notes}, 1, {}},
       "Could not convert 2 files to OGG",
       "\u201cnotes.wav\u201d: not an audio file\n1 file could not be converted.",
       true},
  };
  // In this table the failure flag is true only where some file failed, named or unnamed;
  // cancelled or skipped files alone leave it false.
  for (const auto& c : cases) {
    // A failing expectation reports which case it came from.
    SCOPED_TRACE(c.name);
    // Totals in the summaries add converted, failed and unnamed files: "named and lost" has 0
    // converted, 1 named and 1 unnamed, so "2 files"; "cancelled after three of sixteen" has 3
    // converted and 13 cancelled, so "3 of 16".
    const platform::DesktopNotification notification = host::notificationFor(c.outcome);
    EXPECT_EQ(notification.summary, c.summary);
    EXPECT_EQ(notification.body, c.body);
    EXPECT_EQ(notification.failure, c.failure);
    // The notification's items are always the outcome's outputs, unchanged and in order.
    EXPECT_EQ(notification.items, c.outcome.outputs);
  }
}

}  // namespace
