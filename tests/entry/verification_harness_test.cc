/*
 * Drives entry::runVerificationHarness against a FakeDesktop double with a virtual clock and a
 * RecordingProvider in place of the services provider. Harness::runHarness builds the argument
 * list in this order: program, --verify-provider, the temporary root, the format, then the files.
 * It calls the entry with a ProcessExit whose callbacks collect standard-error text and exit
 * records, and returns whatever timer the entry leaves running. firstExitAfter advances the
 * double's clock and reports the first recorded exit; both callbacks ignore everything after that
 * first exit. The tests cover the pasteboard hand-off, a failed convert, the seventy-second
 * timeout and the appearance of the packaged-inbox.json sign in the root.
 */
#include "entry/verification_harness.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_directory.h"
#include "tests/doubles/fake_desktop.h"

namespace {

namespace fs = std::filesystem;
using platform::Seconds;
using platform::testing::FakeDesktop;

// RecordingProvider answers convert with a scripted error and records what it was given.
class RecordingProvider final : public platform::ServicesProvider {
 public:
  // Keeps a pointer to the pasteboard and copies its file URLs and the user data at the moment of
  // the call; error is written only when failure is set, otherwise it is left as the caller passed
  // it.
  void convert(platform::Pasteboard& pasteboard, const std::optional<std::string>& userData,
               std::optional<std::string>& error) override {
    // The pointer lets a test read the same pasteboard again after convert returns, which is how
    // clearing it afterwards is observed.
    given = &pasteboard;
    urls = pasteboard.readFileURLs();
    givenUserData = userData;
    if (failure) error = *failure;
  }
  // Empty means convert succeeds.
  std::optional<std::string> failure;
  // Stays nullopt until convert has run.
  std::optional<std::vector<platform::Url>> urls;
  std::optional<std::string> givenUserData;
  platform::Pasteboard* given = nullptr;
};

// One call of the exit callback, with the double's time at that moment.
struct ExitRecord {
  int status;
  platform::MonotonicTime at;
};

class Harness : public ::testing::Test {
 protected:
  // Each SetUp makes a new temporary directory so a sign left by one run cannot reach another;
  // SignEndsWithStatusZero calls TearDown and SetUp itself for that reason.
  void SetUp() override {
    temporary_.emplace("harness");
    root_ = temporary_->path();
  }
  void TearDown() override { temporary_.reset(); }

  // With no argument, one absolute file is passed.
  std::shared_ptr<platform::Timer> runHarness(std::vector<std::string> files = {"/m/a.wav"}) {
    // Root and format come before the files; "mp3" is what convert must receive as user data.
    std::vector<std::string> args{"/bin/provider", "--verify-provider", root_.string(), "mp3"};
    args.insert(args.end(), files.begin(), files.end());
    desktop_.setArguments(args);
    // The process ends at the first exit: later ticks of the double are not recorded.
    const entry::ProcessExit processExit{.writeStandardError =
                                             [this](std::string_view text) {
                                               // Only text written before the first exit counts, as
                                               // a real process would already be gone.
                                               if (exits_.empty()) errors_ += text;
                                             },
                                         .exit =
                                             [this](int status) {
                                               // The status is stamped with the double's clock so
                                               // tests can measure the delay from their start.
                                               if (exits_.empty())
                                                 exits_.push_back({status, desktop_.now()});
                                             }};
    // A timer comes back while the harness keeps waiting for the sign; nullptr when it has already
    // ended, as after a failed convert.
    return entry::runVerificationHarness(desktop_, provider_, root_, args, processExit);
  }
  // firstExitAfter runs the virtual clock for `seconds` and gives the first exit, if any.
  std::optional<ExitRecord> firstExitAfter(double seconds) {
    // Runs from the clock's current time, so successive calls add up: 69.95 and then 1.0 reach
    // 70.95 seconds.
    desktop_.runUntil(desktop_.now() + Seconds(seconds));
    if (exits_.empty()) return std::nullopt;
    return exits_.front();
  }
  double since(platform::MonotonicTime start, const ExitRecord& exit) const {
    return (exit.at - start).count();
  }

  FakeDesktop desktop_;
  RecordingProvider provider_;
  // Optional so that TearDown and SetUp can replace it within one test.
  std::optional<test_support::TempDirectory> temporary_;  // a fresh one for each SetUp
  fs::path root_;
  std::string errors_;
  std::vector<ExitRecord> exits_;
};

TEST_F(Harness, HandsTheFilesToConvertOnAFreshPasteboardAndClearsItAfterwards) {
  // The path holds an apostrophe, a hash, a question mark, a percent sign, a newline and a
  // non-ASCII byte, so the URL must carry every byte of the path.
  const std::string odd = std::string("/music/it's #1? 100%\n\xff.wav");
  const auto timer = runHarness({odd, "relative.wav"});
  ASSERT_TRUE(timer);
  ASSERT_TRUE(provider_.urls);
  // The relative name is resolved against the current working directory before it becomes a URL.
  EXPECT_EQ(*provider_.urls,
            (std::vector<platform::Url>{
                platform::Url::fromFilePath(odd),
                platform::Url::fromFilePath(fs::current_path() / "relative.wav")}));
  // Turning the URL back into a path gives the same bytes.
  EXPECT_EQ((*provider_.urls)[0].filePath(), fs::path(odd));
  EXPECT_EQ(provider_.givenUserData, "mp3");
  // Reading the same pasteboard after the call finds no file URLs.
  EXPECT_EQ(provider_.given->readFileURLs(), std::nullopt) << "cleared after convert";

  EXPECT_TRUE(errors_.empty());
  // A successful convert does not exit at once; the harness goes on waiting for the sign, so the
  // timer is invalidated to stop it.
  EXPECT_TRUE(exits_.empty());
  timer->invalidate();
}

TEST_F(Harness, FailedConvertEndsWithStatusOneAndTheSentence) {
  provider_.failure = "Choose local audio files in Finder.";
  EXPECT_EQ(runHarness(), nullptr);
  // The sentence is written with a newline appended.
  EXPECT_EQ(errors_, "Choose local audio files in Finder.\n");
  ASSERT_EQ(exits_.size(), 1u);
  EXPECT_EQ(exits_[0].status, 1);
}

TEST_F(Harness, NoSignEndsWithStatusTwoAtTheFirstTickAfterSeventySeconds) {
  const platform::MonotonicTime start = desktop_.now();
  const auto timer = runHarness();
  // Just under seventy seconds, nothing has exited.
  EXPECT_EQ(firstExitAfter(69.95), std::nullopt);
  // One more second reaches 70.95; the exit must fall after 70 and no later than 70.1, that is, at
  // the first tick past the deadline.
  const std::optional<ExitRecord> exit = firstExitAfter(1.0);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 2);
  EXPECT_GT(since(start, *exit), 70.0);
  // The 1e-6 absorbs floating-point error in the clock arithmetic.
  EXPECT_LE(since(start, *exit), 70.1 + 1e-6);
  EXPECT_EQ(errors_, "Packaged provider timed out.\n");
  timer->invalidate();
}

TEST_F(Harness, SignEndsWithStatusZero) {
  struct Case {
    const char* name;
    double appearsAfter;  // seconds after the entry returned; negative: before the run
    bool directory;
  };
  const Case cases[] = {
      {"left over from an earlier run", -1, false},
      {"just before the deadline", 69.9, false},
      {"a directory", 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh root and empty records, since the callbacks ignore everything once
    // exits_ holds an entry.
    TearDown();
    SetUp();
    exits_.clear();
    errors_.clear();
    const fs::path sign = root_ / "packaged-inbox.json";
    const auto makeSign = [&] {
      if (c.directory) {
        fs::create_directory(sign);
      } else {
        // The temporary stream writes and closes the file within one statement.
        std::ofstream(sign) << "{}";
      }
    };
    if (c.appearsAfter < 0) makeSign();
    const platform::MonotonicTime start = desktop_.now();
    const auto timer = runHarness();
    if (c.appearsAfter >= 0) {
      // Until the sign exists nothing exits; for 69.9 the clock reaches 69.9 seconds without an
      // exit.
      EXPECT_EQ(firstExitAfter(c.appearsAfter), std::nullopt);
      makeSign();
    }
    // After the sign appears, 0.15 seconds is enough for the next check to see it.
    const std::optional<ExitRecord> exit = firstExitAfter(0.15);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 0);
    // The exit comes within one 0.1-second tick of the sign, with a sign made before the run
    // counting from 0: a sign at 69.9 gives a bound of 70.0 plus rounding.
    EXPECT_LE(since(start, *exit), std::max(c.appearsAfter, 0.0) + 0.1 + 1e-6);
    EXPECT_EQ(errors_, "");
    timer->invalidate();
  }
}

}  // namespace
