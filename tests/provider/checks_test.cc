// Everything a delivery checks before it queues a request, in order, and the selection it reads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "exchange/constants.h"
#include "exchange/inventory.h"
#include "exchange/record_files.h"
#include "platform/desktop/pasteboard.h"
#include "platform/linux/bookmark.h"
#include "provider/confirmation.h"
#include "provider/installation_checks.h"
#include "provider/selection.h"
#include "support/test_support.h"
#include "tests/provider/provider_fixture.h"

namespace provider_test {
namespace {

namespace fs = std::filesystem;

// The sentences the provider is expected to return, held as std::string so EXPECT_EQ can compare
// them directly with the optional description that convert gives back.
const std::string repair(provider::kAddOnRepairSentence);
const std::string incompatible(provider::kHostIncompatibleSentence);
const std::string chooseLocal(provider::kChooseLocalFilesSentence);
const std::string selection(FinderConversion::kSelectionSentence);

// descriptionOf: what `operation` throws, as the user would read it.
template <typename Operation>
std::string descriptionOf(Operation operation) {
  // Only platform::Error is caught, so any other exception leaves descriptionOf and fails the
  // test. When nothing throws, "(no error)" comes back, so an unexpected success shows up as a
  // mismatch against the expected sentence.
  try {
    operation();
  } catch (const platform::Error& error) {
    return error.description();
  }
  return "(no error)";
}

// One row per way of breaking an installation. breakIt runs on a sandbox after its provider is
// built, and expected is computed only afterwards from the broken sandbox. That lets a row ask the
// very call that fails for its wording instead of copying the text.
struct BrokenInstallation {
  const char* name;
  std::function<void(const Sandbox&)> breakIt;
  std::function<std::string(const Sandbox&)> expected;
};

// Turns a fixed sentence into an expected function that ignores the sandbox.
auto sentence(const std::string& text) {
  return [text](const Sandbox&) { return text; };
}

// Reads the sandbox's receipt, applies edit, and writes it back, so a row changes one field while
// every other field stays as installed.
void rewriteReceipt(const Sandbox& s, const std::function<void(FinderConversion::Receipt&)>& edit) {
  FinderConversion::Receipt receipt = s.receipt();
  edit(receipt);
  s.writeReceipt(receipt);
}

// Overwrites the bound host's protocol file with text, keeping its path and kind.
void writeProtocol(const Sandbox& s, const std::string& text) {
  writeText(s.host() / FinderConversion::kHostProtocolFile, text);
}

// The rows follow the order in which a delivery checks: the receipt, then the add-on's contents,
// then the bound host, then its protocol file. A row that breaks two things is answered by
// whichever check comes first.
const BrokenInstallation brokenInstallations[] = {
    {"receipt missing", [](const Sandbox& s) { fs::remove(s.root() / "receipt.json"); },
     [](const Sandbox& s) {
       // A missing receipt gives whatever reading that file directly throws, so the row follows
       // the reader's own wording.
       return descriptionOf(
           [&] { FinderConversion::read<FinderConversion::Receipt>(s.root() / "receipt.json"); });
     }},
    {"receipt version 2, checked before the add-on is hashed",
     [](const Sandbox& s) {
       // The add-on is removed as well so that the row pins the order. If the add-on were hashed
       // before the receipt's version was judged, the answer would be the unreadable-package error
       // rather than the repair sentence.
       rewriteReceipt(s, [](auto& r) { r.version = 2; });
       fs::remove_all(s.addOn());
     },
     sentence(repair)},
    {"receipt of another application",
     [](const Sandbox& s) {
       // Only the bundle identifier differs; the add-on and the host stay intact, so the receipt's
       // own check is the one that fails.
       rewriteReceipt(s, [](auto& r) { r.appBundleID = "app.other.Other"; });
     },
     sentence(repair)},
    {"add-on file changed",
     [](const Sandbox& s) { writeText(s.addOn() / "Contents/Resources/Menu.strings", "x"); },
     sentence(repair)},
    {"add-on file added", [](const Sandbox& s) { writeText(s.addOn() / "Contents/extra", ""); },
     sentence(repair)},
    {"add-on file removed",
     [](const Sandbox& s) { fs::remove(s.addOn() / "Contents/Resources/Menu.strings"); },
     sentence(repair)},
    {"add-on package unreadable", [](const Sandbox& s) { fs::remove_all(s.addOn()); },
     [](const Sandbox& s) {
       // With the package gone, the expected text is whatever taking its inventory throws for the
       // missing directory.
       return descriptionOf([&] { FinderConversion::inventory(s.addOn()); });
     }},
    {"bound application gone", [](const Sandbox& s) { fs::remove_all(s.host()); },
     [](const Sandbox& s) {
       // The expected text is what resolving the untouched receipt's bound application throws once
       // the host bundle has been deleted.
       return descriptionOf([&] {
         FinderConversion::boundApp(
             FinderConversion::read<FinderConversion::Receipt>(s.root() / "receipt.json"),
             platform::FormatOneBookmarks());
       });
     }},
    {"host of another identity",
     [](const Sandbox& s) {
       // The bundle is rebuilt at the same path under another identifier, so the path still
       // resolves and only the identity comparison can fail.
       fs::remove_all(s.host());
       makeHostBundle(s.host(), "app.tonebrook.Impostor");
     },
     sentence(incompatible)},
    {"host without Info", [](const Sandbox& s) { fs::remove(s.host() / "Contents/Info.plist"); },
     sentence(incompatible)},
    {"host executable not executable",
     [](const Sandbox& s) {
       // owner_read alone clears every execute bit, so the executable exists but can no longer be
       // run.
       fs::permissions(s.host() / FinderConversion::kHostExecutable, fs::perms::owner_read);
     },
     sentence(incompatible)},
    {"host executable missing",
     [](const Sandbox& s) { fs::remove(s.host() / FinderConversion::kHostExecutable); },
     sentence(incompatible)},
    {"protocol file missing",
     [](const Sandbox& s) { fs::remove(s.host() / FinderConversion::kHostProtocolFile); },
     sentence(incompatible)},
    {"protocol version 2", [](const Sandbox& s) { writeProtocol(s, R"({"version":2})"); },
     sentence(incompatible)},
    {"protocol member of another kind",
     [](const Sandbox& s) { writeProtocol(s, R"({"version":1,"build":"7"})"); },
     sentence(incompatible)},
    // What the protocol file may be, beyond the document, is in ProtocolFiles below.
    {"protocol file a FIFO",
     [](const Sandbox& s) {
       // The regular file is removed first so that the FIFO takes its exact path.
       fs::remove(s.host() / FinderConversion::kHostProtocolFile);
       test_support::makeFifo(s.host() / FinderConversion::kHostProtocolFile);
     },
     sentence(incompatible)},
    {"protocol file over the record size limit",
     [](const Sandbox& s) { writeProtocol(s, R"({"version":1})" + std::string(2'000'000, ' ')); },
     sentence(incompatible)},
};

using Checks = ProviderTest;

// Each row gets a fresh Sandbox, so one row's damage cannot leak into the next. Every row must
// return its sentence and leave no queued request and no host launch.
TEST_F(Checks, EachBrokenInstallationGivesItsErrorAndLeavesNothing) {
  for (const BrokenInstallation& broken : brokenInstallations) {
    SCOPED_TRACE(broken.name);
    Sandbox own;
    // The arguments and main bundle URL point at this sandbox's provider and add-on, so the
    // provider resolves its installation here rather than in the fixture's sandbox.
    desktop.setArguments({own.providerExecutable().string()});
    desktop.setMainBundleURL(own.addOn());
    fs::path input = own.audio("a.wav");
    // The provider is created before the damage, so every check shown here happens at delivery,
    // not at creation.
    auto provider = Provider::create(desktop, own.root(), false);
    broken.breakIt(own);
    std::string expected = broken.expected(own);

    EXPECT_EQ(convert(*provider, {input}), expected);
    EXPECT_TRUE(own.queued().empty());
    EXPECT_TRUE(desktop.launches().empty());
  }
}

// The host's protocol file as the bound host's own file: links to it are followed, wherever
// they lead; what they lead to must be a regular file (a FIFO is refused without blocking) of at
// most 2,000,000 bytes holding an object of integral numbers with version 1.
TEST_F(Checks, ProtocolFilesAcceptedAndRefused) {
  // Path of the protocol file inside a sandbox's host bundle.
  const auto file = [](const Sandbox& s) { return s.host() / FinderConversion::kHostProtocolFile; };
  // Replaces the protocol file with a symlink to target; a relative target resolves against the
  // protocol file's own directory.
  const auto linkTo = [&](const Sandbox& s, const fs::path& target) {
    fs::remove(file(s));
    fs::create_symlink(target, file(s));
  };
  // {"version":1} is 13 bytes, so atLimit is exactly 2,000,000 bytes. The over-limit case appends
  // one space, making 2,000,001 bytes.
  const std::string atLimit = R"({"version":1})" + std::string(2'000'000 - 13, ' ');
  const struct {
    const char* name;
    std::function<void(const Sandbox&)> make;
    bool compatible;
  } cases[] = {
      {"a regular file", [](const Sandbox&) {}, true},
      {"a relative link inside the bundle",
       [&](const Sandbox& s) {
         writeText(file(s).parent_path() / "real.json", R"({"version":1})");
         linkTo(s, "real.json");
       },
       true},
      {"a chain of links inside the bundle",
       [&](const Sandbox& s) {
         // step.json's target "../real.json" resolves against step.json's directory, so the chain
         // reaches a file one directory higher, still inside the host bundle.
         writeText(s.host() / "Contents/Resources/real.json", R"({"version":1})");
         fs::create_symlink("../real.json", file(s).parent_path() / "step.json");
         linkTo(s, "step.json");
       },
       true},
      {"an absolute link out of the bundle",
       [&](const Sandbox& s) {
         // s.directory() lies outside the host bundle, so the link leaves it. The case is still
         // compatible because links are followed wherever they lead.
         writeText(s.directory() / "shared.json", R"({"version":1})");
         linkTo(s, s.directory() / "shared.json");
       },
       true},
      {"exactly at the size limit", [&](const Sandbox& s) { writeProtocol(s, atLimit); }, true},
      {"huge integral members",
       [](const Sandbox& s) {
         // These values overflow 64-bit integers, and -1e300 is far beyond them, yet all are
         // integral doubles; only integrality counts, not whether the value fits a fixed-width
         // integer.
         writeProtocol(s, R"({"version":1,"a":1e30,"b":18446744073709551616,"c":-1e300})");
       },
       true},
      {"version written 1.0", [](const Sandbox& s) { writeProtocol(s, R"({"version":1.0})"); },
       true},
      {"a dangling link", [&](const Sandbox& s) { linkTo(s, "nowhere.json"); }, false},
      {"a link to a directory", [&](const Sandbox& s) { linkTo(s, s.directory()); }, false},
      {"a link to a FIFO",
       [&](const Sandbox& s) {
         // A FIFO reached through a link is refused just as a FIFO standing in the file's place
         // is.
         test_support::makeFifo(s.directory() / "fifo");
         linkTo(s, s.directory() / "fifo");
       },
       false},
      {"a FIFO in its place",
       [&](const Sandbox& s) {
         fs::remove(file(s));
         test_support::makeFifo(file(s));
       },
       false},
      {"a link to a file one byte over the limit",
       [&](const Sandbox& s) {
         writeText(s.directory() / "large.json", atLimit + " ");
         linkTo(s, s.directory() / "large.json");
       },
       false},
      {"a fractional member",
       [](const Sandbox& s) { writeProtocol(s, R"({"version":1,"build":1.5})"); }, false},
      {"version 2", [](const Sandbox& s) { writeProtocol(s, R"({"version":2})"); }, false},
      {"version 2 behind a link",
       [&](const Sandbox& s) {
         writeText(s.directory() / "two.json", R"({"version":2})");
         linkTo(s, s.directory() / "two.json");
       },
       false},
      {"a number beyond a double",
       [](const Sandbox& s) { writeProtocol(s, R"({"version":1,"a":1e400})"); }, false},
  };
  // Each case builds a new sandbox and calls checkInstallation directly, without a provider, so
  // only the installation check is exercised.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox own;
    desktop.setArguments({own.providerExecutable().string()});
    desktop.setMainBundleURL(own.addOn());
    c.make(own);
    if (c.compatible) {
      const provider::Installation installation = provider::checkInstallation(desktop, own.root());
      // fs::equivalent compares the files themselves, because the returned path and host() may be
      // spelled differently.
      EXPECT_TRUE(fs::equivalent(installation.boundApplication, own.host()));
    } else {
      EXPECT_EQ(descriptionOf([&] { provider::checkInstallation(desktop, own.root()); }),
                incompatible);
    }
  }
}

// A FIFO with a writer holding it open and writing nothing would block a blocking read for as
// long as the writer waits; the check refuses it at once.
TEST_F(Checks, AProtocolFifoWithAWriterDoesNotBlock) {
  // Uses the fixture's own sandbox, so makeProvider below sees this FIFO.
  const fs::path file = sandbox.host() / FinderConversion::kHostProtocolFile;
  fs::remove(file);
  test_support::makeFifo(file);
  // O_RDWR opens a FIFO at once on Linux and keeps a writer on it until the end of the test.
  const int writer = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // One byte sits in the FIFO while the writer stays open. A reader that waited for end of file
  // would consume "{" and then block for as long as the descriptor lives; the delivery must still
  // return the incompatible sentence.
  ASSERT_EQ(::write(writer, "{", 1), 1);
  auto provider = makeProvider();
  EXPECT_EQ(convert(*provider, {sandbox.audio("a.wav")}), incompatible);
  ::close(writer);
}

// An extra file breaks the add-on's hash while the pasteboard is empty. Both calls, with the
// default format and with no format, must return the repair sentence, so the installation is
// judged before the selection.
TEST_F(Checks, BrokenAddOnIsReportedBeforeAnEmptySelection) {
  auto provider = makeProvider();
  writeText(sandbox.addOn() / "Contents/extra", "");
  platform::Pasteboard& empty = desktop.pasteboard("empty");
  EXPECT_EQ(convert(*provider, empty), repair);
  EXPECT_EQ(convert(*provider, empty, std::nullopt), repair);
}

// The rules speaksProtocol follows: the top level must be an object holding "version" equal to 1.
// Every member must be a number with an integral value. Strings, booleans, nested objects,
// fractions, duplicate members, numbers beyond a double (1e400) and malformed text are all
// refused.
TEST(SpeaksProtocol, AcceptsOnlyIntegralNumbersWithVersionOne) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"version":1})", true},
      {R"({"version":1,"build":42})", true},
      {R"({"version":1.0,"minimum":-3})", true},
      {R"({"version":2})", false},
      {R"({"version":1,"build":"42"})", false},
      {R"({"version":1,"build":1.5})", false},
      {R"({"version":1,"flag":true})", false},
      {R"({"version":1,"nested":{}})", false},
      {R"({"version":true})", false},
      {R"({"build":1})", false},
      {R"({})", false},
      {R"([1])", false},
      {R"({"version":1)", false},
      {"", false},
      // The records' strict reading: no member twice.
      {R"({"version":1,"version":1})", false},
      // Any number with an integral value, however large.
      {R"({"version":1,"build":1e300})", true},
      {R"({"version":1,"build":18446744073709551615})", true},
      {R"({"version":1,"build":18446744073709551616})", true},
      {R"({"version":1,"build":-9223372036854775809})", true},
      {R"({"version":1,"build":1e30,"minimum":2.0,"maximum":12.5e1})", true},
      {R"({"version":1e0})", true},
      {R"({"version":1,"build":1.0000000001})", false},
      {R"({"version":1,"build":-0.5})", false},
      {R"({"version":1,"build":1e-1})", false},
      {R"({"version":1,"build":1e400})", false},
      {R"({"version":1.5})", false},
      {R"({"version":18446744073709551617})", false},
  };
  // Each document is traced, so a failure names the text that was judged wrongly.
  for (const auto& [document, speaks] : cases) {
    SCOPED_TRACE(document);
    EXPECT_EQ(provider::speaksProtocol(document), speaks);
  }
}

// fill writes the pasteboard; format is the user data passed to convert, with nullopt meaning
// none; expected is the sentence the refusal must give.
struct BadSelection {
  const char* name;
  std::function<void(platform::Pasteboard&, const Sandbox&)> fill;
  std::optional<std::string> format;
  std::string expected;
};

// One provider serves every case, and each case gets its own named pasteboard so earlier contents
// do not carry over. No case may queue anything, and no host is launched across all of them.
TEST_F(Checks, EachBadSelectionIsRefusedAfterTheInstallationChecks) {
  using Filenames = platform::Pasteboard::FilenamesValue;
  // Turns file paths into file URLs for writeURLs.
  auto urlsOf = [](std::vector<fs::path> files) {
    std::vector<platform::Url> urls;
    for (const auto& file : files) urls.push_back(platform::Url::fromFilePath(file));
    return urls;
  };
  const BadSelection cases[] = {
      {"empty pasteboard", [](auto&, const auto&) {}, "mp3", chooseLocal},
      {"path list with a relative path",
       [](auto& p, const auto& s) {
         // One relative path among absolute ones makes the whole path list refused with
         // chooseLocal.
         p.setFilenames(Filenames{std::vector<std::string>{s.audio("a.wav").string(), "b.wav"}});
       },
       "mp3", chooseLocal},
      {"path list of another kind", [](auto& p, const auto&) { p.setFilenames(Filenames{}); },
       "mp3", chooseLocal},
      {"only web URLs", [](auto& p, const auto&) { p.writeEntries({"https://example.com/a.wav"}); },
       "mp3", selection},
      {"seventeen files",
       [&](auto& p, const auto& s) {
         std::vector<fs::path> files;
         // Seventeen is one more than the sixteen files a selection may hold.
         for (int i = 0; i < 17; ++i) files.push_back(s.audio(std::to_string(i) + ".wav"));
         p.writeURLs(urlsOf(files));
       },
       "mp3", selection},
      {"format in capitals",
       [&](auto& p, const auto& s) { p.writeURLs(urlsOf({s.audio("a.wav")})); }, "MP3", selection},
      {"no user data", [&](auto& p, const auto& s) { p.writeURLs(urlsOf({s.audio("a.wav")})); },
       std::nullopt, selection},
      {"an empty URL list beside a path list",
       [](auto& p, const auto& s) {
         // The empty URL list is present beside a valid path list. Because the sentence is the
         // selection one, the empty URL list is what gets judged, not the paths.
         p.writeEntries({});
         p.setFilenames(Filenames{std::vector<std::string>{s.audio("a.wav").string()}});
       },
       "mp3", selection},
      {"file on another host",
       [](auto& p, const auto&) { p.writeEntries({"file://server/Music/a.wav"}); }, "mp3",
       std::string(FinderConversion::kLocalitySentence)},
  };
  auto provider = makeProvider();
  for (const BadSelection& bad : cases) {
    SCOPED_TRACE(bad.name);
    platform::Pasteboard& pasteboard = desktop.pasteboard(bad.name);
    bad.fill(pasteboard, sandbox);
    EXPECT_EQ(convert(*provider, pasteboard, bad.format), bad.expected);
    EXPECT_TRUE(sandbox.queued().empty());
  }
  EXPECT_TRUE(desktop.launches().empty());
}

// Over sixteen files the outcome is known before any file is looked at: no bookmark is made,
// and a pasteboard of a million entries is refused in well under the time an installer gives
// a silent provider (3 s), with the sentences the smaller cases get.
TEST_F(Checks, LongSelectionsAreRefusedCheaplyWithTheSameSentences) {
  const struct {
    const char* name;
    std::size_t entries;
    const char* last;  // replaces the last entry when set
    std::string expected;
  } cases[] = {
      {"seventeen files", 17, nullptr, selection},
      {"a million files", 1'000'000, nullptr, selection},
      {"a million entries, the last no URL", 1'000'000, "not a URL", chooseLocal},
      {"web URLs and one file", 1000, "file:///Music/a.wav", ""},
  };
  auto provider = makeProvider();
  // Access is granted so that any bookmark attempt would be recorded; the refused cases must leave
  // the log empty.
  desktop.grantSecurityScopedAccess(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::InProcessPasteboard pasteboard;
    // An empty expected sentence marks the case of web URLs with one file among them.
    const bool web = c.expected.empty();
    const std::string entry = web ? "https://example.com/a.wav" : "file:///Music/a.wav";
    // i + 1 < entries writes entries - 1 copies and leaves room for the final entry. For example,
    // 17 gives 16 file URLs plus last.wav, and 1000 gives 999 web URLs plus a.wav.
    for (std::size_t i = 0; i + 1 < c.entries; ++i) pasteboard.appendEntry(entry);
    pasteboard.appendEntry(c.last != nullptr ? std::string(c.last) : "file:///Music/last.wav");
    const auto started = std::chrono::steady_clock::now();
    const std::optional<std::string> error = convert(*provider, pasteboard, "mp3");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (web) {
      // One file among web URLs is a selection of one: queued, then the host is awaited.
      EXPECT_EQ(error, std::optional<std::string>(provider::kUnconfirmedSentence));
      EXPECT_EQ(sandbox.queued().size(), 1u);
    } else {
      EXPECT_EQ(error, c.expected);
      EXPECT_TRUE(sandbox.queued().empty());
      EXPECT_TRUE(desktop.securityScopedLog().empty()) << "no bookmark was made";
      // 1.5 s is half of the 3 s an installer allows a silent provider.
      EXPECT_LT(took.count(), 1.5);
    }
  }
}

// deliver builds a provider and schedules a callback 0.1 s later that takes the one queued request
// and answers it as accepted. It then converts to "flac" expecting no error. request.value()
// throws if the callback never ran, which fails the test.
class Selection : public ProviderTest {
 protected:
  FinderConversion::Request deliver(platform::Pasteboard& pasteboard) {
    auto provider = makeProvider();
    std::optional<FinderConversion::Request> request;
    after(desktop, platform::Seconds(0.1), [&] {
      request = sandbox.onlyQueuedRequest();
      sandbox.answer(true);
    });
    EXPECT_EQ(convert(*provider, pasteboard, "flac"), std::nullopt);
    return request.value();
  }
};

// Both a URL list and a path list are written; only a's URL may reach the request.
TEST_F(Selection, FileURLsWinOverThePathList) {
  fs::path a = sandbox.audio("a.wav");
  platform::Pasteboard& pasteboard = desktop.pasteboard("both");
  pasteboard.writeURLs({platform::Url::fromFilePath(a)});
  pasteboard.setFilenames({std::vector<std::string>{sandbox.audio("b.wav").string()}});

  FinderConversion::Request request = deliver(pasteboard);

  ASSERT_EQ(request.inputs.size(), 1u);
  EXPECT_EQ(request.inputs[0].url, platform::Url::fromFilePath(a));
  EXPECT_EQ(request.format, "flac");
  EXPECT_EQ(request.version, 1);
}

// The folders the client says the files were chosen in reach the request, one per input; a list
// of another length, or an entry that is no file URL, gives none.
TEST_F(Selection, ChosenFoldersRideAlongOnlyWhenTheyMatchTheFiles) {
  const fs::path a = sandbox.audio("a.wav");
  const fs::path b = sandbox.audio("b.wav");
  // The folder each file was chosen in is given as a file URL to a's parent directory.
  const platform::Url folder = platform::Url::fromFilePath(a.parent_path());
  using Folders = std::vector<std::optional<platform::Url>>;
  const struct {
    const char* name;
    std::vector<std::string> sent;
    Folders expected;
  } cases[] = {
      {"one per file", {folder.text(), ""}, Folders{folder, std::nullopt}},
      {"too few", {folder.text()}, Folders{std::nullopt, std::nullopt}},
      {"not a file URL", {"https://example.com/", "no url"}, Folders{std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Pasteboard& pasteboard = desktop.pasteboard(c.name);
    pasteboard.writeURLs({platform::Url::fromFilePath(a), platform::Url::fromFilePath(b)});
    // An empty entry gives no folder for that input alone, while a list of the wrong length, or
    // one with no file URL, drops every folder.
    pasteboard.setChosenFolders(c.sent);
    const FinderConversion::Request request = deliver(pasteboard);
    Folders read;
    for (const FinderConversion::Input& input : request.inputs) read.push_back(input.chosenFolder);
    EXPECT_EQ(read, c.expected);
    // Queued requests are removed so that the next case's deliver finds exactly one.
    for (const fs::path& queued : sandbox.queued()) fs::remove(queued);
  }
}

TEST_F(Selection, PathListInOrderWithBookmarksWhereTheyCanBeMade) {
  // The space and '#' need escaping in a URL; the expectations use the same fromFilePath, so both
  // sides encode alike.
  fs::path present = sandbox.audio("b #1.wav");
  fs::path missing = sandbox.directory() / "Music/gone.wav";
  platform::Pasteboard& pasteboard = desktop.pasteboard("paths");
  pasteboard.setFilenames({std::vector<std::string>{present.string(), missing.string()}});
  desktop.grantSecurityScopedAccess(true);

  FinderConversion::Request request = deliver(pasteboard);

  ASSERT_EQ(request.inputs.size(), 2u);
  EXPECT_EQ(request.inputs[0].url, platform::Url::fromFilePath(present));
  EXPECT_TRUE(request.inputs[0].bookmark.has_value());
  EXPECT_EQ(request.inputs[1].url, platform::Url::fromFilePath(missing));
  EXPECT_FALSE(request.inputs[1].bookmark.has_value());
  const std::string first = platform::Url::fromFilePath(present).text();
  const std::string second = platform::Url::fromFilePath(missing).text();
  // A start and stop pair is logged for each input in input order, the missing file included, even
  // though only the present file gets a bookmark.
  EXPECT_EQ(desktop.securityScopedLog(),
            (std::vector<std::string>{"start " + first, "stop " + first, "start " + second,
                                      "stop " + second}));
}

TEST_F(Selection, EveryCallQueuesAFreshIdentifier) {
  platform::Pasteboard& pasteboard = desktop.pasteboard("one");
  pasteboard.writeURLs({platform::Url::fromFilePath(sandbox.audio("a.wav"))});
  auto provider = makeProvider();
  std::vector<FinderConversion::Uuid> ids;
  for (int call = 0; call < 2; ++call) {
    // The callback collects every queued request that has no acknowledgement yet. The first call's
    // request is already acknowledged by the second call, so it is skipped and only the new id is
    // added. It then accepts the newest id so that convert returns.
    after(desktop, platform::Seconds(0.1), [&] {
      for (const fs::path& file : sandbox.queued()) {
        auto request = FinderConversion::read<FinderConversion::Request>(file);
        if (!fs::exists(sandbox.acknowledgementOf(request.id))) ids.push_back(request.id);
      }
      FinderConversion::Acknowledgement answer;
      answer.id = ids.back();
      answer.accepted = true;
      FinderConversion::write(answer, sandbox.acknowledgementOf(answer.id));
    });
    EXPECT_EQ(convert(*provider, pasteboard), std::nullopt);
  }
  // Two ids prove each call queued its own request, and they must differ.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
}

}  // namespace
}  // namespace provider_test
