// The test double's own promises: exact virtual time, scripted launches and what it records.
#include "tests/doubles/fake_desktop.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_directory.h"
#include "test_bundles.h"

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

class FakeDesktopTest : public ::testing::Test {
 protected:
  // at turns an offset in seconds into a virtual time counted from FakeDesktop::kStart, where the
  // fake clock starts. For example, at(0.5) is kStart plus half a second.
  MonotonicTime at(double seconds) const { return FakeDesktop::kStart + Seconds(seconds); }

  // launch opens `application` and records how its completion came.
  void launch(const fs::path& application, std::vector<std::string> arguments = {}) {
    // The options are two flags followed by the argument list. LaunchRecord later compares this
    // same shape against what the fake recorded.
    desktop.openApplication(
        application, {false, true, std::move(arguments)},
        [this, caller = std::this_thread::get_id()](auto instance, auto error) {
          completions.push_back({desktop.now(), std::move(instance), std::move(error),
                                 std::this_thread::get_id() != caller});
        });
  }

  // Completion is one recorded callback: the virtual time it came at, the instance or error it
  // delivered, and whether it arrived off the launching thread.
  struct Completion {
    MonotonicTime at;
    std::optional<RunningApplication> instance;
    std::optional<Error> error;
    bool onAnotherThread;
  };

  FakeDesktop desktop;
  std::vector<Completion> completions;
};

TEST_F(FakeDesktopTest, RunUntilJumpsThroughTimersInDateOrder) {
  std::vector<std::pair<char, double>> log;
  // record returns a timer block that logs its name together with the virtual seconds elapsed
  // since kStart.
  auto record = [&](char name) {
    return [&, name] { log.emplace_back(name, (desktop.now() - FakeDesktop::kStart).count()); };
  };
  auto a = desktop.scheduleRepeatingTimer(Seconds(0.03), record('a'));
  auto b = desktop.scheduleRepeatingTimer(Seconds(0.05), record('b'));
  // Running to 0.14 fires the 0.03 s timer at 0.03, 0.06, 0.09 and 0.12, and the 0.05 s timer at
  // 0.05 and 0.10, interleaved by due time. The next ticks, at 0.15 for both timers, lie past the
  // date.
  desktop.runUntil(at(0.14));
  const std::vector<std::pair<char, double>> expected{{'a', 0.03}, {'b', 0.05}, {'a', 0.06},
                                                      {'a', 0.09}, {'b', 0.10}, {'a', 0.12}};
  ASSERT_EQ(log.size(), expected.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].first, expected[i].first) << i;
    // The times are compared within 1e-9 because they are doubles built from repeated sums of the
    // interval.
    EXPECT_NEAR(log[i].second, expected[i].second, 1e-9) << i;
  }
  // runUntil leaves the clock exactly at the requested date, even though no timer is due at 0.14.
  EXPECT_EQ(desktop.now(), at(0.14));
}

TEST_F(FakeDesktopTest, AnEightSecondWaitInFiftyMillisecondSlicesTakesNoRealTime) {
  int ticks = 0;
  // Over 8 s of virtual time, a 0.2 s interval gives 8 / 0.2 = 40 ticks.
  auto heartbeat = desktop.scheduleRepeatingTimer(Seconds(0.2), [&] { ++ticks; });
  const auto realStart = std::chrono::steady_clock::now();
  const auto deadline = desktop.now() + Seconds(8);
  int slices = 0;
  while (desktop.now() < deadline) {
    // Each slice moves the virtual clock on by 0.05 s, so about 8 / 0.05 = 160 slices are needed
    // to reach the deadline.
    desktop.runUntil(desktop.now() + Seconds(0.05));
    ++slices;
  }
  EXPECT_NEAR(slices, 160, 1);  // sums of 0.05 in double may fall just short of the deadline
  EXPECT_EQ(ticks, 40);
  // The four-second bound checks that the fake never sleeps to match virtual time.
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(4))
      << "eight seconds of virtual time took real time";
}

TEST_F(FakeDesktopTest, ScriptedLaunchesComeAtTheirVirtualTimesOnAnotherThread) {
  const Error refused(std::string(kPosixDomain), EACCES,
                      "/A.app/Contents/MacOS/A: Permission denied");
  // The first four launches consume these four outcomes in order. The fifth launch has no script.
  desktop.scriptLaunch(LaunchOutcome::sameCopy());
  desktop.scriptLaunch(LaunchOutcome::otherCopy("/Other/A.app", Seconds(0.5)));
  desktop.scriptLaunch(LaunchOutcome::failure(refused, Seconds(9)));
  desktop.scriptLaunch(LaunchOutcome::never());
  for (int i = 0; i < 5; ++i) launch("/A.app", {"--finder-service", std::to_string(i)});
  // Completions are delivered only while the loop runs.
  EXPECT_TRUE(completions.empty()) << "never inside openApplication";

  // By 8 s, the same-copy launch and the unscripted fifth launch have completed at 0, and the
  // other-copy launch at 0.5. The failure is still due at 9, and the never outcome never
  // completes.
  desktop.runUntil(at(8));
  ASSERT_EQ(completions.size(), 3u);
  EXPECT_EQ(completions[0].at, at(0));
  EXPECT_EQ(completions[0].instance->bundleURL, fs::path("/A.app"));
  // completions[1] is the fifth, unscripted launch. It completes at the same virtual time as the
  // first but gets a different pid.
  EXPECT_EQ(completions[1].at, at(0)) << "an unscripted launch reaches the same copy at once";
  EXPECT_EQ(completions[1].instance->bundleURL, fs::path("/A.app"));
  EXPECT_NE(completions[1].instance->pid, completions[0].instance->pid);
  EXPECT_EQ(completions[2].at, at(0.5));
  EXPECT_EQ(completions[2].instance->bundleURL, fs::path("/Other/A.app"));
  // Only the failure counts as pending here. After it is delivered the count drops to zero, so a
  // never outcome is not counted as pending.
  EXPECT_EQ(desktop.pendingLaunchCompletions(), 1u);

  desktop.runUntil(at(100));
  ASSERT_EQ(completions.size(), 4u);
  EXPECT_EQ(completions[3].at, at(9));
  EXPECT_FALSE(completions[3].instance);
  ASSERT_TRUE(completions[3].error);
  EXPECT_EQ(completions[3].error->code(), EACCES);
  // The delivered error's description equals the scripted Error's own description.
  EXPECT_EQ(completions[3].error->description(), refused.description());
  for (const auto& completion : completions) EXPECT_TRUE(completion.onAnotherThread);
  EXPECT_EQ(desktop.pendingLaunchCompletions(), 0u);

  // Every launch is recorded at virtual time 0 with its bundle path and options, whether or not it
  // ever completed.
  std::vector<LaunchRecord> expected;
  for (int i = 0; i < 5; ++i) {
    expected.push_back({"/A.app", {false, true, {"--finder-service", std::to_string(i)}}, at(0)});
  }
  EXPECT_EQ(desktop.launches(), expected);
}

TEST_F(FakeDesktopTest, ScriptedApplicationsAndRecordedRequests) {
  // The scripted list applies to one identifier only. Its second entry has no bundle URL, and any
  // other identifier yields an empty list.
  desktop.setRunningApplications("app.tonebrook.Tonebrook", {{12, "/A.app"}, {15, std::nullopt}});
  EXPECT_EQ(desktop.runningApplications("app.tonebrook.Tonebrook").size(), 2u);
  EXPECT_EQ(desktop.runningApplications("app.tonebrook.Tonebrook")[1].bundleURL, std::nullopt);
  EXPECT_TRUE(desktop.runningApplications("app.other").empty());

  desktop.setArguments({"/p/provider", "--verify-provider"});
  EXPECT_EQ(desktop.arguments(), (std::vector<std::string>{"/p/provider", "--verify-provider"}));

  // With access granted, start returns true. Both calls are logged as "start " or "stop " followed
  // by the URL text.
  desktop.grantSecurityScopedAccess(true);
  const auto url = *Url::parse("file:///a");
  EXPECT_TRUE(desktop.startAccessingSecurityScopedResource(url));
  desktop.stopAccessingSecurityScopedResource(url);
  EXPECT_EQ(desktop.securityScopedLog(),
            (std::vector<std::string>{"start file:///a", "stop file:///a"}));
}

TEST_F(FakeDesktopTest, MainBundleIsRealUnlessOverridden) {
  test_support::TempDirectory directory;
  const auto bundle = makeBundle(directory.path() / "Q.service", "app.tonebrook.QuickConversion");
  // The Info.plist is rewritten after makeBundle, so the real main-bundle lookup finds
  // CFBundleVersion 3 and one NSServices port name.
  writeText(bundle / "Contents" / "Info.plist",
            "<plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>3</string>"
            "<key>NSServices</key><array><dict><key>NSPortName</key>"
            "<string>app.tonebrook.QuickConversion</string></dict></array></dict></plist>");
  desktop.setMainBundleURL(bundle);
  EXPECT_EQ(desktop.mainBundleURL(), bundle);
  EXPECT_EQ(desktop.mainBundleInfoString("CFBundleVersion"), "3");
  // Overriding a key with nullopt hides it, even though the plist still holds it.
  desktop.setMainBundleInfoString("CFBundleVersion", std::nullopt);
  EXPECT_EQ(desktop.mainBundleInfoString("CFBundleVersion"), std::nullopt);

  struct NoProvider final : ServicesProvider {
    void convert(Pasteboard&, const std::optional<std::string>&,
                 std::optional<std::string>&) override {}
  } provider;
  desktop.setServicesProvider(provider);
  desktop.registerServicesProvider(provider, "org.example.Live");
  EXPECT_EQ(desktop.servicesProvider(), &provider);
  // Requested port names come in call order. The first is the NSPortName read from the main
  // bundle's Info, asked for by setServicesProvider; the second is the name given to
  // registerServicesProvider.
  EXPECT_EQ(desktop.requestedPortNames(),
            (std::vector<std::string>{"app.tonebrook.QuickConversion", "org.example.Live"}));
}

TEST_F(FakeDesktopTest, RunEndsAtTheTerminateRequestOrWhenNothingIsDue) {
  int ticks = 0;
  // The 0.2 s timer requests termination on its third tick, at 0.6 s of virtual time, and that
  // request ends run.
  auto timer = desktop.scheduleRepeatingTimer(Seconds(0.2), [&] {
    if (++ticks == 3) desktop.terminate();
  });
  desktop.run();
  EXPECT_EQ(desktop.terminateRequests(), 1);
  EXPECT_NEAR((desktop.now() - FakeDesktop::kStart).count(), 0.6, 1e-9);

  FakeDesktop idle;
  idle.run();  // nothing scheduled: returns at once
  EXPECT_EQ(idle.now(), FakeDesktop::kStart);
  FakeDesktop limited;
  // setRunLimit bounds a run that a repeating timer would keep busy forever. The clock stops
  // within 0.1 s, one timer interval, of the 70 s limit.
  limited.setRunLimit(Seconds(70));
  auto forever = limited.scheduleRepeatingTimer(Seconds(0.1), [] {});
  limited.run();
  EXPECT_NEAR((limited.now() - FakeDesktop::kStart).count(), 70.0, 0.1);
}

}  // namespace
}  // namespace platform::testing
