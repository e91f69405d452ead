#include "converter/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "converter/request_choices.h"
#include "platform/core/run_tool.h"
#include "support/temp_directory.h"
#include "support/test_support.h"
#include "tests/doubles/processes.h"
#include "tests/host/wav.h"

namespace {

namespace fs = std::filesystem;
using host::Engine;
using host::JobEnd;
using host::JobState;

// The engine driven as the converter drives it: jobs submitted, the run loop run until their
// ends are heard. A fake ffmpeg on PATH records its pid and the hidden output its output
// descriptor names, and waits until the test releases it.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    const fs::path script = bin_ / "ffmpeg";
    test_support::writeText(script,
                            "#!/bin/sh\nfor argument; do out=$argument; done\n"
                            "out=${out#file:}\necho \"$$ $(readlink -f \"$out\")\" >> '" +
                                calls_.string() +
                                "'\n"
                                "while [ ! -e '" +
                                release_.string() +
                                "' ]; do sleep 0.02; done\n"
                                "cat /dev/fd/3 > \"$out\"\n");
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): one thread
    oldPath_ = path != nullptr ? path : "";
    ::setenv("PATH", (bin_.string() + ":" + oldPath_).c_str(), 1);  // NOLINT
  }
  void TearDown() override { ::setenv("PATH", oldPath_.c_str(), 1); }  // NOLINT

  host::JobOrder order(const platform::Uuid& request, const std::string& name) {
    host_test::writeSilentWav(directory_.path() / name);
    return {request, platform::Uuid::random(), directory_.path() / name,
            *host::outputFormatFor("flac", {})};
  }

  // started: the pid and hidden output of every fake ffmpeg started so far.
  std::vector<std::pair<int, std::string>> started() const {
    std::vector<std::pair<int, std::string>> calls;
    std::ifstream in(calls_);
    int pid = 0;
    for (std::string output; in >> pid && std::getline(in, output);)
      calls.emplace_back(pid, output);
    return calls;
  }

  // runUntilHeard runs the loop until `count` ends have been heard (at most about 10 s).
  void runUntilHeard(std::size_t count) {
    for (int pass = 0; pass < 200 && ends_.size() < count; ++pass) {
      loop_.runUntil(platform::RunLoop::now() + platform::Seconds(0.05));
    }
  }

  test_support::TempDirectory directory_;
  fs::path bin_ = directory_.path() / "bin";
  fs::path calls_ = directory_.path() / "calls";
  fs::path release_ = directory_.path() / "release";
  std::string oldPath_;
  platform::RunLoop loop_;
  std::vector<JobEnd> ends_;
  Engine engine_{loop_, 2, std::chrono::seconds(60),
                 [this](const JobEnd& end) { ends_.push_back(end); }};
};

TEST_F(EngineTest, RunsAtMostItsSlotsAtOnceAndEndsEveryJobInOrder) {
  const platform::Uuid request = platform::Uuid::random();
  const std::vector<host::JobOrder> orders = {order(request, "a.wav"), order(request, "b.wav"),
                                              order(request, "c.wav")};
  for (const host::JobOrder& job : orders) engine_.submit(job);
  EXPECT_TRUE(ends_.empty()) << "never heard from inside submit";

  ASSERT_TRUE(test_support::waitUntil([&] {
    loop_.runUntil(platform::RunLoop::now() + platform::Seconds(0.02));
    return started().size() == 2;
  }));
  loop_.runUntil(platform::RunLoop::now() + platform::Seconds(0.3));
  EXPECT_EQ(started().size(), 2u) << "the third waits for a free slot";
  EXPECT_TRUE(ends_.empty());

  test_support::writeText(release_, "");
  runUntilHeard(3);
  ASSERT_EQ(ends_.size(), 3u);
  EXPECT_EQ(started().size(), 3u);
  for (const JobEnd& end : ends_) {
    SCOPED_TRACE(end.order.source.filename().string());
    EXPECT_EQ(end.state, JobState::done);
    ASSERT_TRUE(end.output);
    EXPECT_EQ(end.output->extension(), ".flac");
    EXPECT_TRUE(fs::exists(*end.output));
  }
  EXPECT_NE(ends_.front().order.job, orders.back().job) << "the one that waited started last";
  EXPECT_TRUE(engine_.idle());
}

TEST_F(EngineTest, CancelStopsTheRequestsConverterAndLeavesTheOthersRunning) {
  const platform::Uuid cancelled = platform::Uuid::random();
  const platform::Uuid kept = platform::Uuid::random();
  const host::JobOrder longJob = order(cancelled, "long.wav");
  engine_.submit(longJob);
  engine_.submit(order(kept, "short.wav"));
  engine_.submit(order(cancelled, "later.wav"));  // waits: both slots are taken
  ASSERT_TRUE(test_support::waitUntil([&] {
    loop_.runUntil(platform::RunLoop::now() + platform::Seconds(0.02));
    return started().size() == 2;
  }));
  int converter = 0;
  for (const auto& [pid, output] : started()) {
    if (output.find(longJob.job.text()) != std::string::npos) converter = pid;
  }
  ASSERT_NE(converter, 0);

  EXPECT_TRUE(engine_.cancel(cancelled));
  EXPECT_TRUE(ends_.empty()) << "never heard from inside cancel";
  EXPECT_FALSE(platform::testing::processAlive(converter));
  runUntilHeard(2);
  ASSERT_EQ(ends_.size(), 2u);
  for (const JobEnd& end : ends_) {
    EXPECT_EQ(end.order.request, cancelled);
    EXPECT_EQ(end.state, JobState::cancelled);
    EXPECT_FALSE(end.output);
  }
  for (const auto& entry : fs::directory_iterator(directory_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tonebrook-long"))
        << "no partial output is left: " << entry.path();
  }
  EXPECT_FALSE(engine_.cancel(cancelled)) << "nothing of it is left";

  test_support::writeText(release_, "");
  runUntilHeard(3);
  ASSERT_EQ(ends_.size(), 3u);
  EXPECT_EQ(ends_.back().order.request, kept);
  EXPECT_EQ(ends_.back().state, JobState::done);
  EXPECT_EQ(started().size(), 2u) << "the cancelled job that waited never started";
}

// A lossy file made again from itself only loses quality: an MP3 asked to become MP3 is left
// as it is, and no "song 2.mp3" appears.
TEST_F(EngineTest, AnInputAlreadyInTheFormatIsSkipped) {
  const fs::path song = directory_.path() / "song.mp3";
  ASSERT_TRUE(platform::runTool({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi",
                                 "-i", "sine=duration=1", "-c:a", "libmp3lame", song.string()},
                                {0}));
  engine_.submit({platform::Uuid::random(), platform::Uuid::random(), song,
                  *host::outputFormatFor("mp3", {})});
  runUntilHeard(1);
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0].state, JobState::skipped);
  EXPECT_EQ(ends_[0].failure, "is already MP3");
  EXPECT_FALSE(ends_[0].output);
  EXPECT_TRUE(started().empty());
  EXPECT_FALSE(fs::exists(directory_.path() / "song 2.mp3"));
}

// [jobs] parallel set again by a request: fewer slots hold back new starts, more start waiting
// jobs at once.
TEST_F(EngineTest, ChangedSlotsApplyToTheNextStarts) {
  const platform::Uuid request = platform::Uuid::random();
  engine_.setSlots(1);
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) engine_.submit(order(request, name));
  // Each start (its probe) runs away from the loop: the loop hears it.
  ASSERT_TRUE(test_support::waitUntil([&] {
    loop_.runUntil(platform::RunLoop::now() + platform::Seconds(0.02));
    return !started().empty();
  }));
  loop_.runUntil(platform::RunLoop::now() + platform::Seconds(0.3));
  EXPECT_EQ(started().size(), 1u);
  engine_.setSlots(3);
  ASSERT_TRUE(test_support::waitUntil([&] {
    loop_.runUntil(platform::RunLoop::now() + platform::Seconds(0.02));
    return started().size() == 3;
  }));
  test_support::writeText(release_, "");
  runUntilHeard(3);
  EXPECT_EQ(ends_.size(), 3u);
}

TEST_F(EngineTest, AJobThatCannotStartFailsWithItsReason) {
  host::JobOrder gone = order(platform::Uuid::random(), "gone.wav");
  fs::remove(gone.source);
  engine_.submit(gone);
  runUntilHeard(1);
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0].state, JobState::failed);
  EXPECT_EQ(ends_[0].failure, "the file is no longer there");
  EXPECT_TRUE(started().empty());
}

}  // namespace

namespace {

// The slots are shared between requests: a request that comes while another's batch waits gets
// the next free slot for its first job, and then they take turns.
TEST_F(EngineTest, ANewRequestsFirstJobGoesAheadOfAnOlderRequestsFurtherJobs) {
  test_support::writeText(release_, "");
  platform::RunLoop loop;
  std::vector<JobEnd> ends;
  Engine single{loop, 1, std::chrono::seconds(60), [&](const JobEnd& end) { ends.push_back(end); }};
  const platform::Uuid batch = platform::Uuid::random();
  const platform::Uuid shortOne = platform::Uuid::random();
  for (const char* name : {"a1.wav", "a2.wav", "a3.wav"}) single.submit(order(batch, name));
  single.submit(order(shortOne, "b1.wav"));
  single.submit(order(shortOne, "b2.wav"));
  for (int pass = 0; pass < 400 && ends.size() < 5; ++pass) {
    loop.runUntil(platform::RunLoop::now() + platform::Seconds(0.05));
  }
  std::vector<std::string> started;
  for (const JobEnd& end : ends) started.push_back(end.order.source.stem().string());
  EXPECT_EQ(started, (std::vector<std::string>{"a1", "b1", "a2", "b2", "a3"}));
}

}  // namespace
