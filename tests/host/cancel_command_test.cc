// Tonebrook --cancel as the user runs it: the built program on a private bus and a private
// home, and on the bus the converter's own cancel listener, which ends each request the way the
// test says the moment the cancel arrives. So the race with the last job is played exactly:
// the request is in flight when the command looks, and its last job finished before the
// cancel could stop it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "exchange/constants.h"
#include "exchange/record_files.h"
#include "exchange/records.h"
#include "platform/core/spawn.h"
#include "platform/core/uuid.h"
#include "platform/linux/run_loop.h"
#include "platform/notifications/progress_notification.h"
#include "support/test_support.h"
#include "tests/doubles/private_bus.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string output;
};

class CancelCommand : public ::testing::Test {
 protected:
  void SetUp() override { bus_.useAsSessionBus(); }

  fs::path answers() const {
    return home_ / "Library" / "Application Support" / "Tonebrook" / "FinderConversion" /
           FinderConversion::names::kAcknowledgements;
  }

  // inFlight writes the answer of an accepted request with `jobs` jobs, none ended yet.
  platform::Uuid inFlight(std::size_t jobs) {
    FinderConversion::Acknowledgement ack;
    ack.id = platform::Uuid::random();
    ack.accepted = true;
    for (std::size_t job = 0; job < jobs; ++job) {
      ack.jobs.push_back(platform::Uuid::random());
      ack.states[ack.jobs.back().text()] = "queued";
    }
    write(ack);
    return ack.id;
  }

  void write(const FinderConversion::Acknowledgement& ack) {
    FinderConversion::prepare(answers());
    FinderConversion::write(ack, answers() / FinderConversion::fileName(ack.id));
  }

  // endAs makes the request end, when the cancel arrives, with its jobs in `states`.
  void endAs(const platform::Uuid& id, std::vector<std::string> states) {
    endings_[id.text()] = std::move(states);
  }

  // cancel runs `Tonebrook --cancel arguments...` while the converter's listener answers the
  // cancel signal with the endings given.
  Outcome cancel(const std::vector<std::string>& arguments) {
    platform::RunLoop loop;
    const auto listener = platform::ProgressNotification::connect(
        loop, [this](const std::vector<std::string>& requests) { end(requests); });
    EXPECT_NE(listener, nullptr);
    platform::SpawnOptions options;
    options.arguments = {TONEBROOK_HOST, "--cancel"};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment["HOME"] = home_.string();
    options.environment["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    options.output = platform::StreamTarget::toFile(directory_ / "output");
    platform::ChildProcess command = platform::ChildProcess::spawn(options);
    Outcome outcome;
    const auto giveUp = platform::RunLoop::now() + platform::Seconds(20);
    for (;;) {
      loop.runUntil(platform::RunLoop::now() + platform::Seconds(0.05));
      if (const std::optional<int> status = command.waitFor(platform::Seconds(0))) {
        outcome.status = *status;
        break;
      }
      if (platform::RunLoop::now() > giveUp) {
        ADD_FAILURE() << "Tonebrook --cancel did not end";
        break;
      }
    }
    outcome.output = test_support::readText(directory_ / "output");
    return outcome;
  }

  test_support::TempDirectory directory_{"tonebrook-cancel"};
  fs::path home_ = directory_ / "home";
  platform::testing::PrivateBus bus_{directory_.path()};

 private:
  // end: what the converter does with a cancel: each request in flight (those named, or all)
  // gets its final answer, with the states the test chose.
  void end(const std::vector<std::string>& requests) {
    for (const auto& [id, states] : endings_) {
      if (!requests.empty() && std::find(requests.begin(), requests.end(), id) == requests.end()) {
        continue;
      }
      auto ack =
          FinderConversion::tryRead<FinderConversion::Acknowledgement>(answers() / (id + ".json"));
      ASSERT_TRUE(ack);
      for (std::size_t job = 0; job < ack->jobs.size(); ++job) {
        ack->states[ack->jobs[job].text()] = states.at(job);
      }
      ack->terminal = true;
      write(*ack);
    }
  }

  std::map<std::string, std::vector<std::string>> endings_;
};

TEST_F(CancelCommand, TellsEachRequestAsItEnded) {
  const platform::Uuid raced = inFlight(1);
  endAs(raced, {"done"});  // the last job finished while the cancel was on its way
  const platform::Uuid stopped = inFlight(3);
  endAs(stopped, {"done", "cancelled", "cancelled"});
  const platform::Uuid beforeAny = inFlight(2);
  endAs(beforeAny, {"cancelled", "cancelled"});

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"stopped after one file",
       {stopped.text()},
       0,
       {"Cancelled request " + stopped.text() + "."}},
      {"stopped before any file",
       {beforeAny.text()},
       0,
       {"Cancelled request " + beforeAny.text() + "."}},
      {"finished before the cancel came",
       {raced.text()},
       1,
       {"Request " + raced.text() + " finished before it could be stopped."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = cancel(c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(outcome.output, expected);
  }
}

// All work in flight: a request stopped and one that finished first are told apart, and the
// status says that not everything was stopped.
TEST_F(CancelCommand, AllInFlightIsZeroOnlyWhenEveryRequestWasStopped) {
  const platform::Uuid raced = inFlight(2);
  endAs(raced, {"done", "done"});
  const platform::Uuid stopped = inFlight(2);
  endAs(stopped, {"done", "cancelled"});
  const Outcome outcome = cancel({});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.output.find("Cancelled request " + stopped.text() + ".\n"), std::string::npos)
      << outcome.output;
  EXPECT_NE(
      outcome.output.find("Request " + raced.text() + " finished before it could be stopped.\n"),
      std::string::npos)
      << outcome.output;

  const platform::Uuid only = inFlight(1);
  endAs(only, {"cancelled"});
  const Outcome alone = cancel({});
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.output, "Cancelled request " + only.text() + ".\n");
}

}  // namespace
