// The run-loop contract, run against the real desktop (real time, short intervals) and the
// double (virtual time): what provider code may rely on whichever desktop it gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/desktop.h"
#include "tests/doubles/fake_desktop.h"

namespace platform {
namespace {

// These two factories instantiate the suite, so every assertion must hold under both real and
// virtual time.
struct RealDesktop {
  static std::unique_ptr<Desktop> make() { return makeDesktop(0, nullptr); }
};
struct DoubleDesktop {
  static std::unique_ptr<Desktop> make() { return std::make_unique<testing::FakeDesktop>(); }
};

template <typename Factory>
class RunLoopContract : public ::testing::Test {
 protected:
  std::unique_ptr<Desktop> desktop = Factory::make();
  // in gives a date relative to the desktop's current time at the moment of the call, whether that
  // time is real or virtual.
  MonotonicTime in(double seconds) const { return desktop->now() + Seconds(seconds); }
};

using Desktops = ::testing::Types<RealDesktop, DoubleDesktop>;
TYPED_TEST_SUITE(RunLoopContract, Desktops);

TYPED_TEST(RunLoopContract, TimersFireInDateOrderAndRunUntilReturnsAtTheDate) {
  std::string log;
  auto slow = this->desktop->scheduleRepeatingTimer(Seconds(0.09), [&] { log += 's'; });
  auto fast = this->desktop->scheduleRepeatingTimer(Seconds(0.04), [&] { log += 'f'; });
  const auto date = this->in(0.10);
  this->desktop->runUntil(date);
  EXPECT_GE(this->desktop->now(), date);
  // runUntil returns no earlier than the date. On the real desktop it must return within 50 ms
  // after it.
  EXPECT_LT(this->desktop->now(), date + Seconds(0.05));
  // fast is due first; slow fires once, after fast's first tick.
  ASSERT_FALSE(log.empty());
  // In virtual time fast is due at 0.04 and 0.08 and slow at 0.09, so the log reads f, f, s. The
  // checks ask only for f first, one s, and f before s, which leaves room for real-time jitter.
  EXPECT_EQ(log.front(), 'f');
  EXPECT_EQ(std::count(log.begin(), log.end(), 's'), 1) << log;
  EXPECT_LT(log.find('f'), log.find('s')) << log;
}

TYPED_TEST(RunLoopContract, FirstTickComesOneIntervalAfterScheduling) {
  int ticks = 0;
  auto timer = this->desktop->scheduleRepeatingTimer(Seconds(0.05), [&] { ++ticks; });
  this->desktop->runUntil(this->in(0.02));
  EXPECT_EQ(ticks, 0);
  // This date is measured from the new now, about 0.07 s after scheduling, so the tick due at 0.05
  // has come.
  this->desktop->runUntil(this->in(0.05));
  EXPECT_GE(ticks, 1);
}

TYPED_TEST(RunLoopContract, InvalidateStopsTheTimerEvenFromItsOwnBlock) {
  int ticks = 0;
  std::shared_ptr<Timer> timer;
  timer = this->desktop->scheduleRepeatingTimer(Seconds(0.01), [&] {
    // `timer` is assigned before any tick can run, because ticks fire only inside runUntil.
    if (++ticks == 2) timer->invalidate();
  });
  this->desktop->runUntil(this->in(0.08));
  // Invalidating on the second tick leaves no further ticks in the remaining time.
  EXPECT_EQ(ticks, 2);
}

TYPED_TEST(RunLoopContract, NestedRunUntilKeepsServingTimersButNotTheRunningBlock) {
  int ticks = 0;
  int depth = 0;
  int deepest = 0;
  auto ticker = this->desktop->scheduleRepeatingTimer(Seconds(0.02), [&] { ++ticks; });
  auto nester = this->desktop->scheduleRepeatingTimer(Seconds(0.01), [&] {
    deepest = std::max(deepest, ++depth);
    this->desktop->runUntil(this->in(0.1));
    --depth;
  });
  // nester fires at 0.01 and nests to 0.11; ticker keeps ticking inside, nester does not.
  this->desktop->runUntil(this->in(0.015));
  nester->invalidate();
  // A depth of at most 1 shows nester did not fire again inside its own nested run. At least 4
  // ticks from the 0.02 s ticker show timers kept firing during the nested 0.1 s.
  EXPECT_EQ(deepest, 1);
  EXPECT_GE(ticks, 4);
}

TYPED_TEST(RunLoopContract, WorkPostedFromOtherThreadsRunsOnTheLoopThreadInOrder) {
  std::vector<int> order;
  // Any item that runs off the loop thread sets this false.
  std::atomic<bool> onLoopThread = true;
  const auto loopThread = std::this_thread::get_id();
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      this->desktop->post([&, i] {
        order.push_back(i);
        if (std::this_thread::get_id() != loopThread) onLoopThread = false;
      });
    }
  });
  poster.join();
  // Posted work does not run when posted, only inside the loop.
  EXPECT_TRUE(order.empty());
  this->desktop->runUntil(this->in(0.01));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(onLoopThread);
}

TYPED_TEST(RunLoopContract, PostedWorkMayNestRunUntilAndPostMore) {
  std::string log;
  this->desktop->post([&] {
    log += 'a';
    this->desktop->post([&] { log += 'c'; });
    // The nested runUntil runs the newly posted 'c' before the outer item resumes and appends 'b'.
    this->desktop->runUntil(this->in(0.01));
    log += 'b';
  });
  this->desktop->runUntil(this->in(0.02));
  EXPECT_EQ(log, "acb");
}

TYPED_TEST(RunLoopContract, RunUntilAPastDateReturnsAtOnce) {
  const auto before = this->desktop->now();
  // A date that has already passed makes runUntil return without waiting. The 50 ms leaves room
  // for scheduling noise on the real desktop.
  this->desktop->runUntil(before - Seconds(1));
  EXPECT_LT(this->desktop->now() - before, Seconds(0.05));
}

}  // namespace
}  // namespace platform
