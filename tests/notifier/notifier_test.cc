// What the host hands its notifier on the command line comes back whole.
#include "notifier/notifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/notifier_command.h"

namespace {

using platform::Url;

// Each case goes through notifierCommandLine and then back through parseNotifierArguments, and
// every field is compared, so any field the command line drops or alters fails here. The cases
// include a summary that looks like an option ("--failure"), a body with curly quotes and a
// newline, empty summary and body, a file path with a space, a file path with a non-ASCII byte, a
// zero wait, and cases with and without undo.
TEST(NotifierArgumentsTest, EveryNotificationComesBackWhole) {
  // One request id is shared by every case, so the request comparison shows only that the id
  // survives the round trip.
  const platform::Uuid request = platform::Uuid::random();
  const host::NotifierArguments cases[] = {
      {request,
       std::chrono::seconds(600),
       {"Converted to MP3",
        "Tonebrook converted 1 file.",
        false,
        {Url::fromFilePath("/music/a b.mp3")}},
       {request, platform::Uuid::random()}},
      {request,
       std::chrono::seconds(0),
       {"--failure",
        "\u201c-x.wav\u201d: not an audio file\n\u201cy.wav\u201d: the disk is full",
        true,
        {}}},
      {request, std::chrono::seconds(5), {"", "", true, {Url::fromFilePath("/m/caf\xe9.ogg")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notification.summary);
    const std::vector<std::string> line = host::notifierCommandLine("/app/notify", c);
    // The program path comes first and is cut off before parsing, because the parser takes only
    // the arguments that follow it.
    EXPECT_EQ(line.front(), "/app/notify");
    const auto parsed =
        host::parseNotifierArguments(std::vector<std::string>(line.begin() + 1, line.end()));
    // ASSERT ends the whole test on a refused parse, since every check below dereferences the
    // result.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->request, c.request);
    EXPECT_EQ(parsed->wait, c.wait);
    EXPECT_EQ(parsed->notification.summary, c.notification.summary);
    EXPECT_EQ(parsed->notification.body, c.notification.body);
    EXPECT_EQ(parsed->notification.failure, c.notification.failure);
    EXPECT_EQ(parsed->notification.items, c.notification.items);
    EXPECT_EQ(parsed->undo, c.undo);
  }
}

// Each list is a complete argument list, program path already removed, that must be refused: no
// arguments, a missing body, a malformed request id, a negative wait, a wait with a unit, the two
// leading options swapped, "--failure" leaving only a summary, items given as an https URL or a
// bare path, a malformed undo id, and an undo with neither summary nor body.
TEST(NotifierArgumentsTest, AnythingElseIsRefused) {
  const std::string id = platform::Uuid::random().text();
  const std::vector<std::string> cases[] = {
      {},
      {"--request", id, "--wait", "5", "summary"},
      {"--request", "not an id", "--wait", "5", "summary", "body"},
      {"--request", id, "--wait", "-1", "summary", "body"},
      {"--request", id, "--wait", "5s", "summary", "body"},
      {"--wait", "5", "--request", id, "summary", "body"},
      {"--request", id, "--wait", "5", "--failure", "summary"},
      {"--request", id, "--wait", "5", "summary", "body", "https://example.org/a.mp3"},
      {"--request", id, "--wait", "5", "summary", "body", "/music/a.mp3"},
      {"--request", id, "--wait", "5", "--undo", "not an id", "summary", "body"},
      {"--request", id, "--wait", "5", "--undo", id},
  };
  for (const auto& c : cases) {
    // The lists have no names, so the whole list is printed to identify a failing case.
    SCOPED_TRACE(testing::PrintToString(c));
    EXPECT_FALSE(host::parseNotifierArguments(c));
  }
}

}  // namespace
