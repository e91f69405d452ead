/*
 * Tests the finder service from outside: requests are queued as files under a state root, the host
 * serves that queue, and the acknowledgements it writes back are read and checked. The fixture
 * makes a Music folder in a temporary directory and names a state root beside it. queue enqueues a
 * request, serve runs serveQueue on the test's thread, and answerTo reads the acknowledgement
 * named after a request's id. Some tests take the steps by hand instead: they rename a queued
 * file, pass it to answerRequest, then call convertNext once per job. Others cover refusals, a
 * host started before any queue exists, the verification sign and argument parsing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "converter/answering.h"
#include "converter/conversion.h"
#include "converter/finder_service.h"
#include "converter/request_board.h"
#include "exchange/constants.h"
#include "exchange/record_files.h"
#include "exchange/records.h"
#include "support/temp_directory.h"
#include "tests/host/wav.h"

namespace {

namespace fs = std::filesystem;
using FinderConversion::Acknowledgement;
using FinderConversion::Request;

class FinderServiceTest : public ::testing::Test {
 protected:
  // Only Music is created; root_ is just named, so a test can start a host before any state root
  // exists.
  void SetUp() override {
    fs::create_directories(directory_ / "Music");
    root_ = directory_ / "state";
  }

  // Each input becomes one entry with an empty second field; the request is returned so the test
  // knows its id, and the format defaults to "flac".
  Request queue(const std::vector<fs::path>& inputs, std::string format = "flac") {
    Request request;
    request.format = std::move(format);
    for (const fs::path& input : inputs) {
      request.inputs.push_back({platform::Url::fromFilePath(input), std::nullopt});
    }
    FinderConversion::enqueue(request, root_);
    return request;
  }

  void serve(const std::vector<std::string>& arguments = {"--finder-service"}) {
    // The second option is true only when more arguments follow "--finder-service", as in the
    // verification test.
    host::FinderServiceOptions options{root_, arguments.size() > 1, 0.3};
    // serveQueue runs on the calling thread, so a test reads the answers only after it has
    // returned.
    host::serveQueue(options, arguments);
  }

  Acknowledgement answerTo(const platform::Uuid& id) {
    return FinderConversion::read<Acknowledgement>(FinderConversion::acknowledgements(root_) /
                                                   FinderConversion::fileName(id));
  }

  // Empty means every queued request file was taken and removed, whether it was accepted or
  // refused.
  bool queueIsEmpty() { return fs::is_empty(FinderConversion::requests(root_)); }

  test_support::TempDirectory temporary_{"host-service"};
  fs::path directory_ = temporary_.path();
  fs::path root_;
};

TEST_F(FinderServiceTest, AcceptsConvertsAndFinishesEveryQueuedRequest) {
  if (!host::ffmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
  fs::path first = directory_ / "Music" / "one.wav";
  fs::path second = directory_ / "Music" / "two.wav";
  host_test::writeSilentWav(first);
  host_test::writeSilentWav(second);
  Request both = queue({first, second});
  // The same file is queued a second time, alone, so that it is served after the first request has
  // made "one.flac".
  Request again = queue({first});
  // Queued later, even where the clock's grain makes both writes look simultaneous.
  fs::path later = FinderConversion::requests(root_) / FinderConversion::fileName(again.id);
  fs::last_write_time(later, fs::last_write_time(later) + std::chrono::seconds(1));

  serve();

  Acknowledgement answer = answerTo(both.id);
  EXPECT_TRUE(answer.accepted);
  EXPECT_EQ(answer.id, both.id);
  EXPECT_TRUE(answer.terminal);
  ASSERT_EQ(answer.jobs.size(), 2u);
  // Every job of the first request ended "done".
  for (const platform::Uuid& job : answer.jobs) EXPECT_EQ(answer.states.at(job.text()), "done");
  // Outputs are listed in the order of the request's inputs.
  EXPECT_EQ(answer.outputs, (std::vector<platform::Url>{
                                platform::Url::fromFilePath(directory_ / "Music" / "one.flac"),
                                platform::Url::fromFilePath(directory_ / "Music" / "two.flac")}));
  // The second request of the same file found "one.flac" made from it, newer: already converted.
  const Acknowledgement repeated = answerTo(again.id);
  EXPECT_TRUE(repeated.terminal);
  ASSERT_EQ(repeated.jobs.size(), 1u);
  EXPECT_EQ(repeated.states.at(repeated.jobs[0].text()), "skipped");
  EXPECT_EQ(repeated.outputs, std::vector<platform::Url>{});
  // The repeat made no numbered copy either.
  EXPECT_FALSE(fs::exists(directory_ / "Music" / "one 2.flac"));
  EXPECT_TRUE(queueIsEmpty());
}

// Drives one request by hand: answerRequest answers before anything is converted, then each
// convertNext call converts one job and rewrites the answer.
TEST_F(FinderServiceTest, AnswersAtOnceThenReportsEachJob) {
  if (!host::ffmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
  fs::path good = directory_ / "Music" / "good.wav";
  fs::path noise = directory_ / "Music" / "noise.wav";
  host_test::writeSilentWav(good);
  // A file holding only text, so its job can fail.
  std::ofstream(noise) << "not audio";
  Request request = queue({good, noise}, "ogg");
  std::string name = FinderConversion::fileName(request.id);
  fs::path taken = FinderConversion::requests(root_) / ".taken-test";
  // answerRequest is given the request under this new name, together with its original file name,
  // which carries the id.
  fs::rename(FinderConversion::requests(root_) / name, taken);

  std::optional<host::AcceptedRequest> accepted =
      host::answerRequest(root_, {taken, name, std::nullopt});

  ASSERT_TRUE(accepted);
  // Answering removes the taken file.
  EXPECT_FALSE(fs::exists(taken));
  Acknowledgement first = answerTo(request.id);
  EXPECT_TRUE(first.accepted);
  EXPECT_FALSE(first.terminal);
  ASSERT_EQ(first.jobs.size(), 2u);
  // Before any conversion the first job is reported as "queued".
  EXPECT_EQ(first.states.at(first.jobs[0].text()), "queued");
  // convertNext returns false while jobs remain, and true after the last one, which also makes the
  // answer terminal.
  EXPECT_FALSE(host::convertNext(*accepted));
  EXPECT_EQ(answerTo(request.id).states.at(first.jobs[0].text()), "done");
  EXPECT_TRUE(host::convertNext(*accepted));
  Acknowledgement last = answerTo(request.id);
  EXPECT_EQ(last.states.at(first.jobs[1].text()), "failed");
  EXPECT_TRUE(last.terminal);
  EXPECT_EQ(last.outputs, std::vector<platform::Url>{
                              platform::Url::fromFilePath(directory_ / "Music" / "good.ogg")});
}

// Once the request has ended, and only then, the host hears how: each failed file by name (made
// valid UTF-8) with its own reason.
TEST_F(FinderServiceTest, ARequestThatEndsIsToldOnceWithEachFailedFilesReason) {
  if (!host::ffmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path music = directory_ / "Music";
  host_test::writeSilentWav(music / "good.wav");
  // The name holds a byte that is not valid UTF-8 on its own; the outcome reports it as U+FFFD.
  std::ofstream(music / "caf\xe9.wav") << "a text file, renamed";
  host_test::writeSilentWav(music / "gone.wav");
  Request request = queue({music / "good.wav", music / "caf\xe9.wav", music / "gone.wav"}, "mp3");
  std::string name = FinderConversion::fileName(request.id);
  fs::path taken = FinderConversion::requests(root_) / ".taken-test";
  fs::rename(FinderConversion::requests(root_) / name, taken);
  std::optional<host::AcceptedRequest> accepted =
      host::answerRequest(root_, {taken, name, std::nullopt});
  ASSERT_TRUE(accepted);
  fs::remove(music / "gone.wav");  // after acceptance, before its turn

  std::vector<host::RequestOutcome> told;
  const host::OutcomeHandler hear = [&](const host::RequestOutcome& outcome) {
    told.push_back(outcome);
  };
  // The handler must not be called before convertNext returns true for the last job.
  while (!host::convertNext(*accepted, std::chrono::seconds(60), hear)) {
    EXPECT_EQ(told.size(), 0u);
  }

  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].id, request.id);
  EXPECT_EQ(told[0].format, "mp3");
  // Only good.wav was converted; the other two are listed as failures with their own reasons.
  EXPECT_EQ(told[0].converted, 1u);
  EXPECT_EQ(told[0].failures,
            (std::vector<host::FailedFile>{{"caf\uFFFD.wav", "not an audio file"},
                                           {"gone.wav", "the file is no longer there"}}));
  // Every failed file still had its name, so none is counted as unnamed.
  EXPECT_EQ(told[0].failedUnnamed, 0u);
  EXPECT_EQ(told[0].outputs,
            std::vector<platform::Url>{platform::Url::fromFilePath(music / "good.mp3")});
  EXPECT_TRUE(answerTo(request.id).terminal);
}

// A host started before its state root exists gets no directory watch at first: it looks every
// 50 ms, watches once the queue is there, and answers a request queued while it waits.
TEST_F(FinderServiceTest, AnswersARequestQueuedWhileItWaitsEvenWithoutAQueueAtStart) {
  ASSERT_FALSE(fs::exists(root_));
  // The host runs on its own thread, with the second option false, and the test joins it once both
  // requests are queued.
  std::thread host([&] { host::serveQueue({root_, false, 1.0}, {"--finder-service"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  // Queued about 120 ms in, while the host is still waiting for the queue to appear; neither input
  // file exists.
  Request first = queue({directory_ / "Music" / "gone.wav"});
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  Request second = queue({directory_ / "Music" / "gone too.wav"});
  host.join();
  for (const Request& request : {first, second}) {
    Acknowledgement answer = answerTo(request.id);
    // Both requests are refused, since their inputs are missing, yet each answer carries the
    // request's id.
    EXPECT_FALSE(answer.accepted);
    EXPECT_EQ(answer.id, request.id);
  }
  EXPECT_TRUE(queueIsEmpty());
}

TEST_F(FinderServiceTest, RefusesWhatItCannotTake) {
  fs::path missing = directory_ / "Music" / "gone.wav";
  Request unreadable = queue({missing});
  // A request that no longer decodes still has its identifier in its file name.
  platform::Uuid broken = platform::Uuid::random();
  // A single "{" does not parse as a request.
  std::ofstream(FinderConversion::requests(root_) / FinderConversion::fileName(broken)) << "{";

  serve();

  Acknowledgement refusal = answerTo(unreadable.id);
  EXPECT_FALSE(refusal.accepted);
  // A refusal names the unreadable file in curly quotes.
  EXPECT_EQ(refusal.message, "Tonebrook cannot read \u201cgone.wav\u201d.");
  // A request that cannot be decoded gets the fixed sentence, under the id taken from its file
  // name.
  EXPECT_EQ(answerTo(broken).message, host::kUnreadableRequestSentence);
  EXPECT_FALSE(answerTo(broken).accepted);
  EXPECT_TRUE(queueIsEmpty());
}

TEST_F(FinderServiceTest, VerificationLeavesTheArrivalSignWithItsArguments) {
  std::vector<std::string> arguments{"--finder-service", "--verify-finder-inbox", root_.string()};
  // The root is created first, since the sign is written inside it.
  fs::create_directories(root_);
  serve(arguments);
  std::ifstream sign(root_ / FinderConversion::names::kPackagedInbox);
  nlohmann::json document = nlohmann::json::parse(sign);
  // The sign records the exact arguments the host was started with.
  EXPECT_EQ(document.at("arguments").get<std::vector<std::string>>(), arguments);
}

// Accepted forms are no arguments at all, or "--verify-finder-inbox" followed by a root; the flag
// without a root and any other flag are refused.
TEST(FinderServiceArguments, AcceptsOnlyAnOptionalInbox) {
  auto verification = host::parseFinderServiceArguments({"--verify-finder-inbox", "/tmp/root"});
  ASSERT_TRUE(verification);
  EXPECT_TRUE(verification->verification);
  EXPECT_EQ(verification->root, "/tmp/root");
  ASSERT_TRUE(host::parseFinderServiceArguments({}));
  EXPECT_FALSE(host::parseFinderServiceArguments({}).value().verification);
  EXPECT_FALSE(host::parseFinderServiceArguments({"--verify-finder-inbox"}));
  EXPECT_FALSE(host::parseFinderServiceArguments({"--other", "/tmp/root"}));
}

}  // namespace
