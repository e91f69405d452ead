// platform::ChildProcess with real programs: /bin/sh for exit statuses, streams and the
// environment; report_app (from the desktop tests) for descriptors, sessions and signal state.
#include "platform/core/spawn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/files.h"
#include "platform/core/output_capture.h"
#include "support/test_support.h"
#include "tests/doubles/processes.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::readText;
using test_support::TempDirectory;
using test_support::writeText;

// Builds options where only the argument vector is set. Every other field keeps its default, and
// several cases rely on that: the descriptor cases expect standard streams on /dev/null, and
// "input and errors on /dev/null" adjusts nothing.
SpawnOptions program(std::vector<std::string> arguments) {
  SpawnOptions options;
  options.arguments = std::move(arguments);
  return options;
}

// Runs the script through /bin/sh -c. Any arguments appended after the script become $0, $1, …
// inside it, which the last tests use to pass file paths and words in.
SpawnOptions shell(const std::string& script) {
  return program({"/bin/sh", "-c", script});
}

// listed: /proc still shows the process, if only as a zombie.
bool listed(int pid) {
  // A zombie keeps its /proc entry, so this stays true until the status is collected. Checking it
  // after a wait or a destruction therefore proves the child was reaped, not only that it ended.
  return fs::exists("/proc/" + std::to_string(pid));
}

// Exit codes 0–255 come back unchanged. Death by signal N gives 128 + N, so SIGHUP gives 129 and
// SIGKILL gives 137.
TEST(ChildProcessTest, StatusIsTheExitCodeOrOneHundredTwentyEightPlusTheSignal) {
  const struct {
    const char* script;
    int status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -HUP $$", 128 + SIGHUP},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ChildProcess child = ChildProcess::spawn(shell(c.script));
    // Nothing is reported before a wait, even for "exit 0", which may already have ended by now.
    EXPECT_EQ(child.exitStatus(), std::nullopt);
    EXPECT_EQ(child.wait(), c.status);
    EXPECT_EQ(child.exitStatus(), c.status);
    // A second wait on a reaped child does not wait again; it returns the status kept from the
    // first.
    EXPECT_EQ(child.waitFor(0s), c.status) << "a reaped child keeps its status";
    EXPECT_FALSE(listed(child.pid())) << "reaped";
  }
}

// sleep 30 outlives the 150 ms timeout. The 2 s upper bound checks that waitFor returns at its
// timeout rather than blocking for the child's life.
TEST(ChildProcessTest, WaitForGivesUpAtItsTimeoutAndAKilledChildIsReapedByTheNextWait) {
  ChildProcess child = ChildProcess::spawn(program({"/bin/sleep", "30"}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(child.waitFor(150ms), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 2s);
  EXPECT_TRUE(testing::processAlive(child.pid()));

  // The expected status 128 + 9 shows that kill sends SIGKILL.
  child.kill();
  EXPECT_EQ(child.waitFor(10s), 128 + 9);
  // Killing an already reaped child is expected not to throw. The following wait still returns the
  // kept status.
  child.kill();  // nothing to signal any more
  EXPECT_EQ(child.wait(), 128 + 9);
}

// Destroying the owner must leave nothing behind in two cases: a running child must be killed and
// reaped, and an ended child that was never waited for must have its zombie reaped.
TEST(ChildProcessTest, DestroyingTheOwnerLeavesNoProcessAndNoZombie) {
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"still running", "sleep 30"},
      {"ended, never waited for", "exit 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int pid = -1;
    {
      ChildProcess child = ChildProcess::spawn(shell(c.script));
      pid = child.pid();
      ASSERT_TRUE(listed(pid));
      // Only the "exit 0" case waits for the child to end first. The owner then meets a zombie
      // rather than a live process.
      if (std::string(c.script) == "exit 0") {
        ASSERT_TRUE(test_support::waitUntil([&] { return !testing::processAlive(pid); }));
        ASSERT_TRUE(listed(pid)) << "a zombie until reaped";
      }
    }
    // The /proc entry is gone right after the owner's scope closes, so the destructor both ended
    // and reaped the process.
    EXPECT_FALSE(listed(pid));
  }
}

// A default-constructed owner holds no process and reports pid -1.
TEST(ChildProcessTest, OwnershipMovesWithTheObject) {
  ChildProcess owner;
  EXPECT_EQ(owner.pid(), -1);
  int pid = -1;
  {
    ChildProcess first = ChildProcess::spawn(program({"/bin/sleep", "30"}));
    pid = first.pid();
    // Move assignment hands over the pid. The moved-from object reports -1, and its destruction at
    // the end of the block must leave the sleep running.
    owner = std::move(first);
    EXPECT_EQ(first.pid(), -1);  // NOLINT(bugprone-use-after-move): moved-from owns nothing
  }
  EXPECT_EQ(owner.pid(), pid);
  EXPECT_TRUE(testing::processAlive(pid)) << "the moved-from object did not kill it";

  ChildProcess moved(std::move(owner));
  // Assigning a new child over one that still owns the sleep must kill and reap the old process.
  // That is why the old pid is no longer listed on the next line.
  moved = ChildProcess::spawn(shell("exit 0"));
  EXPECT_FALSE(listed(pid)) << "the replaced child was killed and reaped";
  EXPECT_EQ(moved.wait(), 0);
}

// Report is what report_app wrote about itself.
struct Report {
  std::string pid;
  std::string sid;
  std::vector<std::string> descriptors;  // "<fd> <target>"
  // Parsed from hexadecimal masks in which bit N-1 stands for signal N.
  unsigned long long blocked = 0;
  unsigned long long ignored = 0;
};

// Replaces the caller's arguments with report_app and the report path but keeps every other
// option. Lines are split at their first space into key and value, so "fd 3 /tmp/x" gives key "fd"
// and value "3 /tmp/x". Unknown keys are ignored, and fd lines are kept in the order written.
Report runReportApp(SpawnOptions options, const TempDirectory& directory) {
  const fs::path path = directory / "report";
  // Removes any earlier report so a run that writes nothing cannot pass by reusing old lines.
  fs::remove(path);
  options.arguments = {REPORT_APP, path.string(), "0"};
  ChildProcess child = ChildProcess::spawn(options);
  EXPECT_EQ(child.wait(), 0);
  Report report;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    const auto key = line.substr(0, space);
    const auto value = line.substr(space + 1);
    if (key == "pid") report.pid = value;
    if (key == "sid") report.sid = value;
    if (key == "fd") report.descriptors.push_back(value);
    if (key == "SigBlk") report.blocked = std::stoull(value, nullptr, 16);
    if (key == "SigIgn") report.ignored = std::stoull(value, nullptr, 16);
  }
  return report;
}

// descriptorOf: the number under which this process has `path` open.
int descriptorOf(const fs::path& path) {
  // Uses the error_code form of read_symlink, so an entry that cannot be read does not throw; it
  // simply fails to match.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == path)
      return std::stoi(entry.path().filename().string());
  }
  ADD_FAILURE() << path << " is not open";
  return -1;
}

TEST(ChildProcessTest, DescriptorsFromThreeAreClosedUnlessPassedOrKeptAndSessionsOnRequest) {
  TempDirectory directory;
  // Opened without close-on-exec, like a descriptor some library leaves behind.
  const fs::path leakyPath = directory / "leaky";
  std::FILE* leaky = std::fopen(leakyPath.c_str(), "w");
  ASSERT_NE(leaky, nullptr);
  const int leakyNumber = descriptorOf(leakyPath);
  // The target of our own standard error. The fourth case expects the child to see it under
  // leakyNumber.
  const std::string ourErrors = fs::read_symlink("/proc/self/fd/2").string();
  const std::string leakyEntry = std::to_string(leakyNumber) + " " + leakyPath.string();
  const std::vector<std::string> streams{"0 /dev/null", "1 /dev/null", "2 /dev/null"};
  // Builds the expected list: the three standard streams first, then the extra entries, in the
  // order the report lists them.
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = streams;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };

  const struct {
    const char* name;
    // Maps the child's descriptor number to the parent descriptor copied there. If leaky is 3, the
    // child gets our 2 at 3 and our 3 at 4. Copying 2 onto 3 first would destroy the source for 4.
    std::map<int, int> passed;
    bool closeInherited;
    bool newSession;
    std::vector<std::string> descriptors;
  } cases[] = {
      {"closed by default", {}, true, false, streams},
      {"kept when asked", {}, false, false, with({leakyEntry})},
      {"a new session", {}, true, true, streams},
      // The second target number is the first one's source: the copy must not overwrite it.
      {"passed under numbers of their own",
       {{leakyNumber, 2}, {leakyNumber + 1, leakyNumber}},
       true,
       false,
       with({std::to_string(leakyNumber) + " " + ourErrors,
             std::to_string(leakyNumber + 1) + " " + leakyPath.string()})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnOptions options;
    options.passed = c.passed;
    options.closeInheritedDescriptors = c.closeInherited;
    options.newSession = c.newSession;
    const Report report = runReportApp(options, directory);
    // With inherited descriptors closed, the list must match exactly. When they are kept, the
    // child may hold other descriptors from the test runner, so only the presence of the expected
    // ones is checked.
    if (c.closeInherited) {
      EXPECT_EQ(report.descriptors, c.descriptors);
    } else {
      for (const std::string& expected : c.descriptors) {
        EXPECT_NE(std::find(report.descriptors.begin(), report.descriptors.end(), expected),
                  report.descriptors.end())
            << expected;
      }
    }
    // A new session makes the child its own session leader, so its sid equals its pid; otherwise
    // it stays in ours.
    EXPECT_EQ(report.sid == report.pid, c.newSession) << "sid " << report.sid;
  }
  std::fclose(leaky);
}

TEST(ChildProcessTest, TheChildStartsWithNoBlockedSignalsAndDefaultHandlers) {
  TempDirectory directory;
  // The test process blocks SIGTERM and ignores SIGPIPE and SIGHUP. The child must see none of
  // this in either descriptor mode.
  const testing::BlockedSignal blocked(SIGTERM);
  const auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
  const auto previousHangUp = std::signal(SIGHUP, SIG_IGN);
  for (const bool closeInherited : {true, false}) {
    SCOPED_TRACE(closeInherited ? "descriptors closed" : "descriptors kept");
    SpawnOptions options;
    options.closeInheritedDescriptors = closeInherited;
    const Report report = runReportApp(options, directory);
    EXPECT_EQ(report.blocked, 0u);
    // Bit signal-1 of SigIgn. SIGHUP (1) is bit 0 and SIGPIPE (13) is bit 12.
    const unsigned long long ours = (1ULL << (SIGPIPE - 1)) | (1ULL << (SIGHUP - 1));
    EXPECT_EQ(report.ignored & ours, 0u) << std::hex << report.ignored;
  }
  // Restores the dispositions this test changed, so later tests run with the originals.
  std::signal(SIGHUP, previousHangUp);
  std::signal(SIGPIPE, previousPipe);
}

// Output always goes to a file that is first filled with other text. Matching the expected output
// therefore also proves the file was truncated.
TEST(ChildProcessTest, EnvironmentWorkingDirectoryAndStreamsAreTheChildsOwn) {
  TempDirectory directory;
  fs::create_directories(directory / "work");
  writeText(directory / "input", "from the input file\n");
  const struct {
    const char* name;
    std::function<void(SpawnOptions&)> adjust;
    const char* script;
    std::string output;
    std::string errors;  // what the errors file holds, when they go to one
  } cases[] = {
      {"overridden and added variables",
       [](SpawnOptions& o) {
         // HOME is overridden and TB_NEW is added. ${PATH:+…} prints only if PATH is still set and
         // non-empty, which proves the rest of the inherited environment survives.
         o.environment = {{"HOME", "/elsewhere"}, {"TB_NEW", "a b=c"}};
       },
       "printf '%s|%s|%s' \"$HOME\" \"$TB_NEW\" \"${PATH:+path kept}\"",
       "/elsewhere|a b=c|path kept", ""},
      {"unset variables",
       [](SpawnOptions& o) {
         o.environment = {{"TB_NEW", "x"}};
         // TB_NEW is both set and unset here and comes out unset, so unset wins. Unsetting a name
         // that was never set is not an error. ${VAR-unset} prints "unset" only for an unset
         // variable, not for an empty one.
         o.unset = {"HOME", "TB_NEW", "TB_NEVER_SET"};
       },
       "printf '%s|%s' \"${HOME-unset}\" \"${TB_NEW-unset}\"", "unset|unset", ""},
      {"working directory", [&](SpawnOptions& o) { o.workingDirectory = directory / "work"; },
       "pwd", fs::canonical(directory / "work").string() + "\n", ""},
      {"input from a file, errors with the output",
       [&](SpawnOptions& o) {
         o.input = StreamTarget::toFile(directory / "input");
         // Standard error shares the output file, so "to errors" lands after cat's copy of the
         // input.
         o.errors = StreamTarget::sameAsOutput();
       },
       "cat; echo to errors >&2", "from the input file\nto errors\n", ""},
      {"input and errors on /dev/null", [](SpawnOptions&) {}, "cat; echo to errors >&2; echo done",
       "done\n", ""},
      {"errors into a file of their own",
       [&](SpawnOptions& o) { o.errors = StreamTarget::toFile(directory / "errors"); },
       "echo to errors >&2; echo to output", "to output\n", "to errors\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Refilled for each case so each case's output check also proves truncation.
    writeText(directory / "output", "left from before, truncated\n");
    // Removed so the check below can only read what this case wrote.
    fs::remove(directory / "errors");
    SpawnOptions options = shell(c.script);
    options.output = StreamTarget::toFile(directory / "output");
    c.adjust(options);
    ChildProcess child = ChildProcess::spawn(options);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(readText(directory / "output"), c.output);
    // Files that spawn creates for a stream are expected to be readable and writable by the owner
    // only.
    if (options.errors.kind == StreamTarget::Kind::file) {
      EXPECT_EQ(readText(directory / "errors"), c.errors);
      EXPECT_EQ(test_support::permissions(directory / "errors"),
                fs::perms::owner_read | fs::perms::owner_write);
    }
  }
}

// Every failure must be a POSIX-domain Error. Its code is the errno, and its description begins
// with "<program>: ".
TEST(ChildProcessTest, WhatCannotBeStartedIsAnErrnoErrorNamingTheProgram) {
  TempDirectory directory;
  const fs::path unexecutable = directory / "unexecutable";
  writeText(unexecutable, "#!/bin/sh\n");
  const fs::path garbage = directory / "garbage";
  writeText(garbage, "neither a binary nor a script\n");
  // Executable, but holding neither a binary nor a #! line, hence ENOEXEC. The unexecutable file
  // above is never given execute permission, hence EACCES.
  fs::permissions(garbage, fs::perms::owner_all);

  const auto none = [](SpawnOptions&) {};
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void(SpawnOptions&)> adjust;
    int error;
  } cases[] = {
      {"missing program", {(directory / "missing").string()}, none, ENOENT},
      {"not executable", {unexecutable.string()}, none, EACCES},
      {"not a program", {garbage.string()}, none, ENOEXEC},
      {"a bare name without the PATH search", {"sh", "-c", "exit 0"}, none, ENOENT},
      {"a bare name not on PATH",
       {"tonebrook-no-such-tool"},
       [](SpawnOptions& o) { o.searchPath = true; },
       ENOENT},
      {"missing working directory",
       {"/bin/true"},
       [&](SpawnOptions& o) { o.workingDirectory = directory / "missing"; },
       ENOENT},
      {"output into a missing directory",
       {"/bin/true"},
       [&](SpawnOptions& o) { o.output = StreamTarget::toFile(directory / "missing/out"); },
       ENOENT},
      {"no program", {}, none, EINVAL},
      {"output as a copy of itself",
       {"/bin/true"},
       [](SpawnOptions& o) { o.output = StreamTarget::sameAsOutput(); },
       EINVAL},
      {"missing program, ending with this process",
       {(directory / "missing").string()},
       [](SpawnOptions& o) { o.endsWithThisProcess = true; },
       ENOENT},
      {"not executable, ending with this process",
       {unexecutable.string()},
       [](SpawnOptions& o) { o.endsWithThisProcess = true; },
       EACCES},
      {"a bare name not on PATH, ending with this process",
       {"tonebrook-no-such-tool"},
       [](SpawnOptions& o) {
         // The same lookup failure must surface even when the child is also tied to this process.
         o.searchPath = true;
         o.endsWithThisProcess = true;
       },
       ENOENT},
      {"a passed descriptor over a standard stream",
       {"/bin/true"},
       [](SpawnOptions& o) {
         // Passing a descriptor onto number 1 would replace a standard stream, which is refused
         // with EINVAL.
         o.passed = {{1, 2}};
       },
       EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnOptions options = program(c.arguments);
    c.adjust(options);
    try {
      // spawn must throw. Reaching the next line means a process was started.
      ChildProcess::spawn(options);
      ADD_FAILURE() << "started";
    } catch (const Error& error) {
      EXPECT_EQ(error.domain(), kPosixDomain);
      EXPECT_EQ(error.code(), c.error) << error.description();
      // With no arguments the expected prefix is just ": ".
      const std::string name = c.arguments.empty() ? "" : c.arguments[0];
      EXPECT_EQ(error.description().rfind(name + ": ", 0), 0u) << error.description();
    }
  }
  // The bare name that failed above without the search is found once searchPath is set, and its
  // exit code comes through.
  SpawnOptions onPath = program({"sh", "-c", "exit 7"});
  onPath.searchPath = true;
  EXPECT_EQ(ChildProcess::spawn(onPath).wait(), 7) << "found on PATH";
}

// The success of replaceProcess is seen in the host's helper roles (tests/e2e/installer_test.cc):
// a process that cannot be replaced stays this one, with the error of exec.
TEST(ReplaceProcessTest, WhatCannotBeExecutedIsAnErrnoErrorAndThisProgramRunsOn) {
  // A successful replaceProcess would replace the test binary, so every case here is one expected
  // to throw.
  TempDirectory directory;
  const fs::path unexecutable = directory / "unexecutable";
  writeText(unexecutable, "#!/bin/sh\n");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int error;
  } cases[] = {
      {"missing program", {(directory / "missing").string(), "--retire-provider"}, ENOENT},
      {"not executable", {unexecutable.string()}, EACCES},
      {"a bare name: PATH is not searched", {"true"}, ENOENT},
      {"a directory", {directory.path().string()}, EACCES},
      {"no program", {}, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      replaceProcess(c.arguments);
    } catch (const Error& error) {
      EXPECT_EQ(error.domain(), kPosixDomain);
      EXPECT_EQ(error.code(), c.error) << error.description();
      const std::string name = c.arguments.empty() ? "" : c.arguments[0];
      EXPECT_EQ(error.description().rfind(name + ": ", 0), 0u) << error.description();
    }
  }
}

TEST(ChildProcessTest, AChildThatEndsWithThisProcessIsKilledWhenItsSpawningThreadEnds) {
  // The parent-death signal follows the thread that spawned the child (for a single-threaded
  // host, the process): a thread that spawns and ends stands in for a host that is killed.
  TempDirectory directory;
  // Writes "$0 $1" to a temporary file and moves it into place, so the file appears whole. It then
  // execs sleep so the process that gets killed keeps the child's pid.
  SpawnOptions options =
      shell("echo \"$0 $1\" > \"$2.new\" && mv \"$2.new\" \"$2\"; exec sleep 30");
  // These become $0 = "kept", $1 = "as given" and $2 = the output path, checking that arguments
  // with spaces arrive intact.
  options.arguments.insert(options.arguments.end(),
                           {"kept", "as given", (directory / "arguments").string()});
  options.endsWithThisProcess = true;
  ChildProcess child;
  // The thread does not end until the script has written its file, so the child has surely started
  // before the spawning thread's end triggers the signal.
  std::thread([&] {
    child = ChildProcess::spawn(options);
    ASSERT_TRUE(test_support::waitUntil([&] { return fs::exists(directory / "arguments"); }));
  }).join();
  // 128 + SIGKILL = 137: the parent-death signal is SIGKILL.
  EXPECT_EQ(child.waitFor(5s), 128 + SIGKILL);
  EXPECT_EQ(readText(directory / "arguments"), "kept as given\n");

  SpawnOptions plain = shell("exec sleep 30");
  ChildProcess survivor;
  // Spawned from a thread that ends at once, without endsWithThisProcess: the child must still be
  // running 300 ms later.
  std::thread([&] { survivor = ChildProcess::spawn(plain); }).join();
  EXPECT_EQ(survivor.waitFor(300ms), std::nullopt) << "without the option it runs on";
}

// A capture keeps the first bytes a child writes and never holds it up: a child that writes far
// more than a pipe holds ends all the same while the capture is collected.
TEST(OutputCaptureTest, KeepsTheFirstBytesAndNeverStallsTheChild) {
  const struct {
    const char* name;
    const char* script;
    std::size_t limit;
    std::string kept;
  } cases[] = {
      {"short", "printf 'one\\ntwo\\n' >&2", 100, "one\ntwo\n"},
      {"nothing", "exit 0", 100, ""},
      {"a megabyte, cut", "head -c 1048576 /dev/zero | tr '\\0' x >&2", 10, "xxxxxxxxxx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputCapture capture(c.limit);
    SpawnOptions options = shell(c.script);
    options.errors = capture.target();
    ChildProcess child = ChildProcess::spawn(options);
    // Closes this process's copy of the write end, so the child holds the only writer.
    capture.closeWriteEnd();
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Short waits alternate with collect so the pipe keeps draining. Without collecting, the
    // megabyte writer would block on a full pipe and the loop would reach its 10 s deadline.
    while (!(status = child.waitFor(10ms)) && std::chrono::steady_clock::now() < deadline) {
      capture.collect();
    }
    // Picks up bytes written between the last collect and the child's exit.
    capture.collect();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(capture.text(), c.kept);
  }
}

TEST(StartDetachedTest, TheProgramLeadsASessionOfItsOwnAndIsNotOurChild) {
  TempDirectory directory;
  const fs::path facts = directory / "facts";
  SpawnOptions options =
      shell("cat /proc/$$/stat > \"$0.new\" && mv \"$0.new\" \"$0\"; exec sleep 30");
  options.arguments.push_back(facts.string());
  startDetached(options);
  ASSERT_TRUE(test_support::waitUntil([&] { return fs::exists(facts); }));
  // After the parenthesised name: state, parent, process group, session.
  const std::string stat = readText(facts);
  // The command name may contain spaces or parentheses, so parsing starts after the last ')'. The
  // + 2 skips ") ".
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  int parent = 0;
  int group = 0;
  int session = 0;
  fields >> state >> parent >> group >> session;
  // stoi reads the leading pid and stops at the following space.
  const int pid = std::stoi(stat);
  EXPECT_EQ(session, pid);
  // The parent is not this process, so no wait here can reap it.
  EXPECT_NE(parent, processId());
  EXPECT_TRUE(testing::processAlive(pid));
  // Killed by pid, because no owner object will end it.
  testing::sendSignal(pid, SIGKILL);

  // A program that cannot be started is reported as an errno error here too.
  EXPECT_ERRNO(startDetached(program({(directory / "missing").string()})), ENOENT);
}

}  // namespace
}  // namespace platform
