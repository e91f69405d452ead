// A provider the bus starts that cannot serve the name the bus waits for: it ends at once with a
// logged reason and gives back its lock, and the client, after one more try, tells the user;
// started any other way, it runs on as before.
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "exchange/formats.h"
#include "exchange/record_files.h"
#include "platform/core/files.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr const char* kNotStartedSentence =
    "The Tonebrook conversion service could not be started. Retry in a moment.\n";
constexpr const char* kSquattedName = "app.tonebrook.Squatted";

// The ways an installed package can leave the bus's caller waiting in vain.
enum class Fault {
  noServices,  // a half-swapped package: the Info.plist names no port at all
  nameTaken,   // the port it names is held by another process
};

class Activation : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    install(builtPackage());
    startBus();
    std::ifstream in(infoPlist(), std::ios::binary);
    installedInfo_.assign(std::istreambuf_iterator<char>(in), {});
  }

  fs::path infoPlist() const { return installedPackage() / "Contents/Info.plist"; }

  // breakPackage rewrites the installed Info.plist so that the provider cannot serve the name
  // the bus starts it for; each time from the Info.plist as installed.
  void breakPackage(Fault fault) {
    std::string text = installedInfo_;
    if (fault == Fault::noServices) {
      const std::size_t from = text.find("  <key>NSServices</key>");
      const std::size_t to = text.rfind("</array>");
      ASSERT_NE(from, std::string::npos);
      text.erase(from, to + std::string("</array>\n").size() - from);
    } else {
      const std::string port = "<key>NSPortName</key>\n      <string>";
      for (std::size_t at = text.find(port); at != std::string::npos;
           at = text.find(port, at + 1)) {
        const std::size_t open = at + port.size();
        text.replace(open, text.find("</string>", open) - open, kSquattedName);
      }
      ASSERT_NE(text, installedInfo_);
      squatter_ = std::make_unique<platform::testing::BusNameOwner>(busAddress(), kSquattedName);
    }
    std::ofstream(infoPlist(), std::ios::binary | std::ios::trunc) << text;
  }

  bool providerLockFree() const {
    std::optional<platform::LockFile> lock =
        platform::LockFile::open(stateRoot() / FinderConversion::names::kProviderLock);
    return lock && lock->tryLockExclusive();
  }

 private:
  std::string installedInfo_;
  std::unique_ptr<platform::testing::BusNameOwner> squatter_;
};

struct FaultCase {
  const char* name;
  Fault fault;
  const char* logged;  // what the provider's log line says
};
const FaultCase kFaults[] = {
    {"no port name", Fault::noServices, "names no NSPortName to serve. Ending."},
    {"name held by another process", Fault::nameTaken,
     "The bus name app.tonebrook.Squatted cannot be taken (File exists). Ending."},
};

// Before, the bus held the call until its own activation timeout (25 s) while the provider ran
// on; now the client hears within a second, after one more start.
TEST_F(Activation, CallToAPackageThatCannotServeEndsWithASentenceAtOnce) {
  const fs::path file = audioFile("tone.wav");
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    breakPackage(c.fault);
    const auto began = std::chrono::steady_clock::now();
    const RunResult result = run({client().string(), "mp3", file.string()}, 10);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, kNotStartedSentence);
    EXPECT_LT(took.count(), 3.0);
    EXPECT_TRUE(waitFor([&] { return providerLockFree(); }, 2));
  }
}

// The bus hands its address to what it starts: the same start by hand, where the log is seen.
TEST_F(Activation, ProviderStartedByTheBusEndsWithTheReasonAndItsLockFree) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    breakPackage(c.fault);
    auto provider = start({installedProvider().string()}, {{"DBUS_STARTER_ADDRESS", busAddress()},
                                                           {"DBUS_STARTER_BUS_TYPE", "session"}});
    EXPECT_EQ(provider->waitFor(platform::Seconds(5)), 1);
    EXPECT_TRUE(providerLockFree());
    if (!journalRuns()) {
      const std::string errors = provider->errors();
      EXPECT_NE(errors.find(c.logged), std::string::npos) << errors;
    }
  }
}

// Started any other way, a provider whose registration fails runs on silently, as before.
TEST_F(Activation, ProviderStartedOtherwiseRunsOnSilently) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    breakPackage(c.fault);
    auto provider = start({installedProvider().string()});
    EXPECT_EQ(provider->waitFor(platform::Seconds(1)), std::nullopt);
    EXPECT_FALSE(providerLockFree());
    EXPECT_EQ(provider->errors(), "");
    provider->process.kill();
    provider->waitFor(platform::Seconds(5));
  }
}

// The installed package offers one Services item per row of the format table, in its order,
// each named as menus name the format: the items are written from the table at build time.
TEST_F(Activation, ThePackageOffersOneServicesItemPerFormat) {
  std::ifstream in(infoPlist(), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // valuesAfter: the text of each <string> that follows `key`.
  const auto valuesAfter = [&](const std::string& key) {
    std::vector<std::string> values;
    const std::string open = "<string>";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      const std::size_t from = text.find(open, at) + open.size();
      values.push_back(text.substr(from, text.find("</string>", from) - from));
    }
    return values;
  };
  std::vector<std::string> names;
  std::vector<std::string> labels;
  for (const FinderConversion::Format& format : FinderConversion::kFormats) {
    names.emplace_back(format.name);
    labels.push_back("Convert to " + std::string(format.shownName));
  }
  EXPECT_EQ(valuesAfter("<key>NSUserData</key>"), names);
  EXPECT_EQ(valuesAfter("<key>default</key>"), labels);
  EXPECT_EQ(valuesAfter("<key>NSMessage</key>"), std::vector<std::string>(names.size(), "convert"));
  EXPECT_EQ(valuesAfter("<key>NSPortName</key>"),
            std::vector<std::string>(names.size(), "app.tonebrook.QuickConversion"));
  EXPECT_EQ(valuesAfter("<key>CFBundleShortVersionString</key>").size(), 1u);
  EXPECT_EQ(text.find('@'), std::string::npos) << "a template word left";
}

// A state root on a read-only file system (the bus, its providers and the client all see it
// so, as every program of a session does): no provider can start, and trying again never
// helps, so the client names the real cause instead of "Retry in a moment".
class ReadOnlyStateRoot : public EndToEnd {
 protected:
  static constexpr const char* kUnshare = "/usr/bin/unshare";
};

TEST_F(ReadOnlyStateRoot, CallsSayTheQueueCannotBeWrittenThere) {
  if (!fs::exists(ReadOnlyStateRoot::kUnshare) ||
      run({ReadOnlyStateRoot::kUnshare, "-m", "/bin/true"}, 10).status != 0) {
    GTEST_SKIP() << "no mount namespace (unshare -m) can be had here";
  }
  install(builtPackage());
  fs::create_directories(stateRoot());
  const std::string root = "'" + stateRoot().string() + "'";
  // Each program gets a mount namespace of its own in which the state root is read-only.
  const std::vector<std::string> readOnly = {
      ReadOnlyStateRoot::kUnshare,
      "-m",
      "/bin/sh",
      "-c",
      "mount --bind -o ro " + root + " " + root + " && exec \"$@\"",
      "sh"};
  startBus(readOnly);
  std::vector<std::string> call = readOnly;
  call.insert(call.end(), {client().string(), "mp3", audioFile("tone.wav").string()});
  const RunResult result = run(call, 20);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "Tonebrook cannot write its queue in " + stateRoot().string() + " (read-only).\n");
  EXPECT_TRUE(!fs::exists(stateRoot() / FinderConversion::names::kRequests) ||
              fs::is_empty(stateRoot() / FinderConversion::names::kRequests));
}

// A package built for another release, or one whose library was removed: the loader refuses
// to start its programs before they can say anything. The client says which library, in the
// loader's words, and the journal keeps the same line.
constexpr const char* kGoneLine =
    "error while loading shared libraries: libtonebrook-gone.so: cannot open shared object "
    "file: No such file or directory";

TEST_F(Activation, ProviderWithoutOneOfItsLibrariesIsAnsweredWithThatLibrary) {
  fs::copy_file(NEEDS_GONE_LIBRARY, installedProvider(), fs::copy_options::overwrite_existing);
  const RunResult result = run({client().string(), "mp3", audioFile("tone.wav").string()}, 10);
  EXPECT_EQ(result.status, 1);
  const std::string sentence = std::string(
                                   "The Tonebrook conversion service could not be started: "
                                   "TonebrookQuickConversion: ") +
                               kGoneLine;
  EXPECT_NE(result.errors.find(sentence + "\n"), std::string::npos) << result.errors;
  if (!journalRuns()) {
    EXPECT_NE(result.errors.find("TonebrookQuickConversion: " + sentence + "\n"), std::string::npos)
        << result.errors;
  }
}

TEST_F(Activation, HostWithoutOneOfItsLibrariesIsAnsweredWithThatLibrary) {
  fs::copy_file(NEEDS_GONE_LIBRARY, host(), fs::copy_options::overwrite_existing);
  const RunResult result = run({client().string(), "mp3", audioFile("tone.wav").string()}, 20);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            std::string("Tonebrook could not launch: Tonebrook: ") + kGoneLine + "\n");
}

}  // namespace
}  // namespace e2e
