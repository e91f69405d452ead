// The outcomes of one Services call, each with its sentence and what it leaves on disk.

#include <gtest/gtest.h>

#include <system_error>

#include "exchange/record_files.h"
#include "provider/confirmation.h"
#include "provider/host_launch.h"
#include "tests/provider/provider_fixture.h"

namespace provider_test {
namespace {

namespace fs = std::filesystem;
using FinderConversion::Acknowledgement;
using platform::Seconds;
using platform::testing::LaunchOutcome;

// The failed-launch tests expect this prefix followed by the launch's own reason, for example
// couldNotLaunch + "gone".
const std::string couldNotLaunch(provider::kCouldNotLaunchPrefix);

using Outcome = ProviderTest;

TEST_F(Outcome, AcceptedByTheLaunchedHost) {
  auto provider = makeProvider();
  // The answer is due 1 s into the double's clock, and convert waits on that clock, so the answer
  // lands while the call is still waiting.
  after(desktop, Seconds(1), [&] { sandbox.answer(true); });
  const auto start = desktop.now();

  EXPECT_EQ(convert(*provider, {sandbox.audio("a.wav")}), std::nullopt);

  // The answer comes at 1 s, so a poll interval longer than a tenth of a second would fail this
  // bound.
  EXPECT_LT(desktop.now() - start, Seconds(1.1));  // found at the first poll after the answer
  ASSERT_EQ(desktop.launches().size(), 1u);
  EXPECT_EQ(desktop.launches()[0].application, sandbox.host());
  EXPECT_EQ(desktop.launches()[0].configuration,
            (platform::OpenConfiguration{false, true, {"--finder-service"}}));
  EXPECT_EQ(sandbox.queued().size(), 1u);  // the host takes it, not the provider
  EXPECT_TRUE(sandbox.rejected().empty());
  // Neither flag is left set after an acceptance, so nothing from this call can refuse the next
  // one.
  EXPECT_FALSE(provider->busy());
  EXPECT_FALSE(provider->launchInFlight());
  EXPECT_EQ(sandbox.providerError(), std::nullopt);
}

// The host's sentence word for word in the error slot, the error record and the log line,
// whatever it holds: a U+0000 ends no text here.
TEST_F(Outcome, RefusedWithTheHostsOwnSentence) {
  using namespace std::string_literals;
  // The second sentence is built with the s suffix, so its embedded NULs stay in the std::string
  // and every byte is compared.
  auto provider = makeProvider(/*verification=*/true);
  for (const std::string& sentence :
       {"Tonebrook\u2019s queue is full."s, "Tonebrook\u2019s queue\0 is full, \0twice."s}) {
    // The two sentences differ in length, so the size tells which pass failed.
    SCOPED_TRACE(sentence.size());
    after(desktop, Seconds(0.5), [&] { sandbox.answer(false, sentence); });

    // A byte-for-byte match shows that the sentence is neither cut at a NUL nor rewritten.
    EXPECT_EQ(convert(*provider, {sandbox.audio("a.wav")}), sentence);
    EXPECT_EQ(sandbox.providerError(), sentence);
    EXPECT_EQ(sandbox.queued().size(), 1u);
    // The one trace a caller's failure leaves when nobody reads the sentence: one log line.
    ASSERT_FALSE(desktop.logEntries().empty());
    // The log line carries the queued request's id beside the prefixed sentence, which ties it to
    // the request file left in the queue.
    EXPECT_EQ(desktop.logEntries().back(),
              (platform::testing::LogEntry{platform::LogPriority::error,
                                           "Conversion not delivered: " + sentence,
                                           sandbox.onlyQueuedRequest().id}));
    // Emptying the queue keeps queued().size() and onlyQueuedRequest() limited to the next pass's
    // single request.
    for (const fs::path& queued : sandbox.queued()) fs::remove(queued);
  }
  // Two refusals leave exactly two lines, so nothing else logs during these calls.
  EXPECT_EQ(desktop.logEntries().size(), 2u);
}

// The answer sits under the request's file name but carries a random id, and it is still taken as
// an acceptance.
TEST_F(Outcome, AcceptanceCountsByFileNameAlone) {
  auto provider = makeProvider();
  after(desktop, Seconds(0.5), [&] {
    Acknowledgement answer;
    answer.id = platform::Uuid::random();  // not the request's
    answer.accepted = true;
    FinderConversion::write(answer, sandbox.acknowledgementOf(sandbox.onlyQueuedRequest().id));
  });
  EXPECT_EQ(convert(*provider, {sandbox.audio("a.wav")}), std::nullopt);
}

// The outcome is built from the case's own Sandbox so that "another copy" can point into that
// sandbox, and reason is the text expected after couldNotLaunch.
struct FailedLaunchCase {
  const char* name;
  std::function<LaunchOutcome(const Sandbox&)> outcome;
  std::string reason;
};

TEST_F(Outcome, FailedLaunchIsAnsweredByTheProviderAndRejected) {
  // This is a std::system_error rather than a platform::Error, so its what() shows that any thrown
  // exception becomes the reason.
  const std::system_error noThread(std::make_error_code(std::errc::resource_unavailable_try_again),
                                   "thread");
  const FailedLaunchCase cases[] = {
      {"refused on the spot",
       [](const Sandbox&) {
         // The launch call itself throws, before any completion is reported.
         return LaunchOutcome::throws(std::make_exception_ptr(
             platform::Error("Tonebrook.Launch", 2, "No such file or directory")));
       },
       "No such file or directory"},
      {"refused on the spot by another exception (a thread that cannot start)",
       [&](const Sandbox&) { return LaunchOutcome::throws(std::make_exception_ptr(noThread)); },
       noThread.what()},
      {"launch error",
       [](const Sandbox&) {
         // Here the launch returns and its completion reports the error 0.3 s later.
         return LaunchOutcome::failure(platform::Error("Tonebrook.Launch", 13, "Permission denied"),
                                       Seconds(0.3));
       },
       "Permission denied"},
      {"another copy",
       [](const Sandbox& s) {
         // The launch ends at a bundle other than the bound host, so the reason is the provider's
         // fixed sentence rather than a system message.
         return LaunchOutcome::otherCopy(s.directory() / "Elsewhere/Tonebrook.app", Seconds(0.3));
       },
       std::string(provider::kDifferentCopySentence)},
  };
  for (const FailedLaunchCase& failed : cases) {
    SCOPED_TRACE(failed.name);
    // A fresh Sandbox per case starts rejected() and queued() at zero, and the desktop is pointed
    // at its executable and add-on to match.
    Sandbox own;
    desktop.setArguments({own.providerExecutable().string()});
    desktop.setMainBundleURL(own.addOn());
    fs::create_directories(own.directory() / "Elsewhere");
    // A second bundle with the host's identifier gives the "another copy" outcome a real target.
    makeHostBundle(own.directory() / "Elsewhere/Tonebrook.app", "app.tonebrook.Tonebrook");
    auto provider = Provider::create(desktop, own.root(), false);
    desktop.scriptLaunch(failed.outcome(own));

    EXPECT_EQ(convert(*provider, {own.audio("a.wav")}), couldNotLaunch + failed.reason);

    ASSERT_EQ(own.rejected().size(), 1u);
    EXPECT_TRUE(own.queued().empty());
    // The request is read from rejected, and its id is then used to check the file name and find
    // the refusal the provider wrote.
    auto request = FinderConversion::read<FinderConversion::Request>(own.rejected()[0]);
    EXPECT_EQ(own.rejected()[0].filename(), FinderConversion::fileName(request.id));
    // The provider answers for the host: same id, not accepted, not terminal, no jobs, and the
    // same message that was put in the error slot.
    auto refusal = FinderConversion::read<Acknowledgement>(own.acknowledgementOf(request.id));
    EXPECT_EQ(refusal.id, request.id);
    EXPECT_FALSE(refusal.accepted);
    EXPECT_EQ(refusal.message, couldNotLaunch + failed.reason);
    EXPECT_FALSE(refusal.terminal);
    EXPECT_TRUE(refusal.jobs.empty() && refusal.states.empty() && refusal.outputs.empty());
    EXPECT_FALSE(provider->launchInFlight());
    // A failed launch leaves the same kind of log line as a host refusal.
    EXPECT_EQ(desktop.logEntries().back(),
              (platform::testing::LogEntry{
                  platform::LogPriority::error,
                  "Conversion not delivered: " + couldNotLaunch + failed.reason, request.id}));
  }
}

// Links planted in place of the state root's folders lead outside it: the provider neither
// writes nor reads through them.
TEST_F(Outcome, NoFolderOfTheStateRootIsReachedThroughALink) {
  const fs::path elsewhere = sandbox.directory() / "elsewhere";
  fs::create_directories(elsewhere);
  // The real folder is removed first, so the link takes its exact name and any write through it
  // would land in elsewhere.
  auto plantLink = [&](std::string_view name) {
    fs::remove_all(sandbox.root() / name);
    fs::create_directory_symlink(elsewhere, sandbox.root() / name);
  };
  auto provider = makeProvider();

  // In place of the queue: the request is refused with the file system's error.
  plantLink(FinderConversion::names::kRequests);
  const std::optional<std::string> refused = convert(*provider, {sandbox.audio("a.wav")});
  ASSERT_TRUE(refused);
  // The match looks for the folder name with the ELOOP text, the error a link gives where links
  // are not followed.
  EXPECT_NE(refused->find("requests: Too many levels of symbolic links"), std::string::npos)
      << *refused;
  // An empty elsewhere shows that nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // fs::remove on the link removes only the link, not elsewhere.
  fs::remove(sandbox.root() / FinderConversion::names::kRequests);

  // In place of "rejected" after a failed launch: the request stays in the queue.
  plantLink(FinderConversion::names::kRejected);
  // The launch fails, so the provider would move the request to rejected, but that folder is now a
  // link.
  desktop.scriptLaunch(
      LaunchOutcome::failure(platform::Error("Tonebrook.Launch", 2, "gone"), Seconds(0.3)));
  EXPECT_EQ(convert(*provider, {sandbox.audio("a.wav")}), couldNotLaunch + "gone");
  // The move is refused, so the request stays queued and the error slot still holds the launch
  // failure.
  EXPECT_EQ(sandbox.queued().size(), 1u);
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // In place of the answers during the wait, leading to an accepting answer: not taken.
  desktop.scriptLaunch(LaunchOutcome::never());
  after(desktop, Seconds(0.5), [&] {
    const FinderConversion::Request request = sandbox.onlyQueuedRequest();
    Acknowledgement forged;
    forged.id = request.id;
    forged.accepted = true;
    // The forged acceptance has the right file name but is placed in elsewhere, and the answers
    // folder becomes a link to it only afterwards.
    FinderConversion::write(forged, elsewhere / FinderConversion::fileName(request.id));
    plantLink(FinderConversion::names::kAcknowledgements);
  });
  // This clears the request the previous step left behind, so onlyQueuedRequest() in the callback
  // sees only b.wav's request.
  fs::remove_all(sandbox.root() / FinderConversion::names::kRequests);
  // The forged answer is reachable only through the link and is not read, so the wait runs out.
  EXPECT_EQ(convert(*provider, {sandbox.audio("b.wav")}), provider::kUnconfirmedSentence);
}

TEST_F(Outcome, SilenceUntilTheDeadlineThenALateHandlerStillRejects) {
  auto provider = makeProvider();
  // The failure is scripted at 9 s, after the wait's deadline, which these bounds put between 8
  // and 8.1 s.
  desktop.scriptLaunch(
      LaunchOutcome::failure(platform::Error("Tonebrook.Launch", 2, "gone"), Seconds(9)));
  const auto start = desktop.now();

  EXPECT_EQ(convert(*provider, {sandbox.audio("a.wav")}), provider::kUnconfirmedSentence);

  EXPECT_GE(desktop.now() - start, Seconds(8));
  EXPECT_LT(desktop.now() - start, Seconds(8.1));
  EXPECT_EQ(sandbox.queued().size(), 1u);
  EXPECT_TRUE(provider->launchInFlight());  // the handler has not come yet
  // The id is taken now because the late handler will empty the queue.
  FinderConversion::Uuid id = sandbox.onlyQueuedRequest().id;

  // Two more seconds pass the 9 s mark, and the delayed failure handler runs.
  desktop.runUntil(desktop.now() + Seconds(2));

  EXPECT_FALSE(provider->launchInFlight());
  // Even after the caller has been answered, the late handler still moves the request to rejected
  // and writes its refusal.
  EXPECT_TRUE(sandbox.queued().empty());
  EXPECT_EQ(sandbox.rejected().size(), 1u);
  EXPECT_EQ(FinderConversion::read<Acknowledgement>(sandbox.acknowledgementOf(id)).message,
            couldNotLaunch + "gone");
}

TEST_F(Outcome, UnreadableAnswersCountAsSilence) {
  auto provider = makeProvider();
  desktop.scriptLaunch(LaunchOutcome::never());
  after(desktop, Seconds(0.5), [&] {
    // The JSON is cut short, so it cannot be parsed, and the wait carries on to the deadline as if
    // no answer had come.
    writeText(sandbox.acknowledgementOf(sandbox.onlyQueuedRequest().id), "{\"accepted\":tr");
  });
  EXPECT_EQ(convert(*provider, {sandbox.audio("a.wav")}), provider::kUnconfirmedSentence);
  EXPECT_EQ(sandbox.queued().size(), 1u);
}

TEST_F(Outcome, NestedCallDuringTheWaitIsRefusedWhileTheFirstCompletes) {
  auto provider = makeProvider();
  std::optional<std::string> nested;
  // This call is made from inside the first call's wait, 1 s in, before the answer due at 2 s.
  after(desktop, Seconds(1), [&] { nested = convert(*provider, {sandbox.audio("b.wav")}); });
  after(desktop, Seconds(2), [&] { sandbox.answer(true); });

  EXPECT_EQ(convert(*provider, {sandbox.audio("a.wav")}), std::nullopt);

  // The nested call gets the finishing-update sentence, and the outer call still succeeds.
  EXPECT_EQ(nested, kFinishingUpdateSentence);
  EXPECT_EQ(sandbox.queued().size(), 1u);  // the refused call queued nothing
  // A single launch shows that the refused call did not start a second one.
  EXPECT_EQ(desktop.launches().size(), 1u);
}

TEST_F(Outcome, RunningBoundCopyIsNotLaunchedAgain) {
  auto provider = makeProvider();
  // Reached through another path to the same bundle; another copy runs too.
  fs::create_directory_symlink(sandbox.host(), sandbox.directory() / "alias.app");
  // Pid 11 has no path and pid 12 runs a different bundle; only pid 13's path resolves to the
  // host.
  desktop.setRunningApplications("app.tonebrook.Tonebrook",
                                 {{11, std::nullopt},
                                  {12, sandbox.directory() / "Other.app"},
                                  {13, sandbox.directory() / "alias.app"}});
  after(desktop, Seconds(3), [&] { sandbox.answer(true); });

  EXPECT_EQ(convert(*provider, {sandbox.audio("a.wav")}), std::nullopt);
  // The provider treats a running bound copy as present and launches nothing, so no launch is in
  // flight either.
  EXPECT_TRUE(desktop.launches().empty());
  EXPECT_FALSE(provider->launchInFlight());
}

TEST_F(Outcome, OnlyAnotherCopyRunningLaunchesTheBoundOne) {
  auto provider = makeProvider();
  // A real bundle with the same identifier is running, yet it is not the bound one.
  makeHostBundle(sandbox.directory() / "Other.app", "app.tonebrook.Tonebrook");
  desktop.setRunningApplications("app.tonebrook.Tonebrook",
                                 {{12, sandbox.directory() / "Other.app"}});
  after(desktop, Seconds(1), [&] { sandbox.answer(true); });

  EXPECT_EQ(convert(*provider, {sandbox.audio("a.wav")}), std::nullopt);
  ASSERT_EQ(desktop.launches().size(), 1u);
  // The provider launches its own bound host even though a same-identifier app is already running.
  EXPECT_EQ(desktop.launches()[0].application, sandbox.host());
}

TEST_F(Outcome, VerificationRunTellsTheHostItsStateRootAndPauses) {
  desktop.setArguments(
      {sandbox.providerExecutable().string(), "--verify-provider", "--verify-hold-callback", "2"});
  auto provider = makeProvider(/*verification=*/true);
  // The answer is due at 2.5 s, after the 2 s hold and the launch.
  after(desktop, Seconds(2.5), [&] { sandbox.answer(true); });
  const auto start = desktop.now();

  EXPECT_EQ(convert(*provider, {sandbox.audio("a.wav")}), std::nullopt);

  ASSERT_EQ(desktop.launches().size(), 1u);
  // The launch comes exactly 2 s after the call starts, the length given by the hold argument.
  EXPECT_EQ(desktop.launches()[0].at - start, Seconds(2));
  // Verification adds the inbox flag followed by the state root path to the host's arguments.
  EXPECT_EQ(desktop.launches()[0].configuration.arguments,
            (std::vector<std::string>{"--finder-service", "--verify-finder-inbox",
                                      sandbox.root().string()}));
}

TEST_F(Outcome, PauseIsIgnoredOutsideVerification) {
  // The arguments lack "--verify-provider" and makeProvider passes no verification, so the hold
  // should have no effect.
  desktop.setArguments({sandbox.providerExecutable().string(), "--verify-hold-callback", "2"});
  auto provider = makeProvider();
  after(desktop, Seconds(0.5), [&] { sandbox.answer(true); });
  const auto start = desktop.now();
  EXPECT_EQ(convert(*provider, {sandbox.audio("a.wav")}), std::nullopt);
  ASSERT_EQ(desktop.launches().size(), 1u);
  // The launch happens at the call's start time, with no delay.
  EXPECT_EQ(desktop.launches()[0].at, start);
}

}  // namespace
}  // namespace provider_test
