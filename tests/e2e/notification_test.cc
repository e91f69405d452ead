// How the user hears that a conversion ended: the real host and its notifier, real ffmpeg, a
// private dbus-daemon and the stand-in notification server and file manager on it. On the road a
// user takes (client -> bus activation -> provider -> host) and with a host that meets a folder
// it cannot write or a full disk (in a mount namespace of its own where the test may make one).
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "exchange/record_files.h"
#include "exchange/records.h"
#include "platform/core/run_tool.h"
#include "support/test_support.h"
#include "tests/doubles/desktop_services_stand_in.h"
#include "tests/doubles/job_view_server_stand_in.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/state_audit.h"
#include "tests/host/wav.h"

namespace e2e {
namespace {

using platform::Url;
using platform::testing::DesktopServicesStandIn;
using platform::testing::ReceivedNotification;

constexpr platform::Seconds kNotificationWait{20};

class Notifications : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    install(builtPackage());
    startBus();
    fs::create_directories(music());
  }

  fs::path music() const { return home() / "Music"; }
  fs::path notifier() const { return hostBundle() / "Contents/Helpers/tonebrook-notify"; }

  fs::path wav(const fs::path& folder, const std::string& name, std::uint32_t samples = 4410) {
    host_test::writeSilentWav(folder / name, samples);
    return folder / name;
  }
  // mp3: a second of tone encoded by ffmpeg itself.
  fs::path mp3(const std::string& name) {
    const fs::path made = music() / name;
    EXPECT_TRUE(platform::runTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "sine=duration=1", "-c:a", "libmp3lame", made.string()},
                                  {0}));
    return made;
  }
  fs::path textFile(const std::string& name) {
    std::ofstream(music() / name) << "shopping list: not audio at all\n";
    return music() / name;
  }

  // queue puts a request straight into the queue, for a host the test starts itself.
  FinderConversion::Request queue(const std::vector<fs::path>& inputs, const std::string& format) {
    FinderConversion::Request request;
    request.format = format;
    for (const fs::path& input : inputs) request.inputs.push_back({Url::fromFilePath(input), {}});
    FinderConversion::enqueue(request, stateRoot());
    return request;
  }

  FinderConversion::Acknowledgement answerTo(const platform::Uuid& id) const {
    return FinderConversion::read<FinderConversion::Acknowledgement>(
        FinderConversion::acknowledgements(stateRoot()) / FinderConversion::fileName(id));
  }

  // confinement: the unshare options that give a process a mount namespace of its own here
  // (as root "-m", else maybe "-r -m" in a user namespace); nullopt when none works.
  std::optional<std::vector<std::string>> confinement() {
    for (std::vector<std::string> option :
         {std::vector<std::string>{"-m"}, std::vector<std::string>{"-r", "-m"}}) {
      std::vector<std::string> arguments{kUnshare};
      arguments.insert(arguments.end(), option.begin(), option.end());
      arguments.emplace_back("/bin/true");
      if (fs::exists(kUnshare) && run(arguments, 10).status == 0) return option;
    }
    return std::nullopt;
  }

  // startHost runs `script` with sh, in a mount namespace of its own when `confine` is given;
  // the script then executes the host's converter role ("$@").
  std::unique_ptr<Program> startHost(const std::optional<std::vector<std::string>>& confine,
                                     const std::string& script) {
    std::vector<std::string> arguments;
    if (confine) {
      arguments.emplace_back(kUnshare);
      arguments.insert(arguments.end(), confine->begin(), confine->end());
    }
    arguments.insert(arguments.end(),
                     {"/bin/sh", "-c", script, "sh", host().string(), "--finder-service"});
    return start(arguments);
  }

  // isProgress: a notification the converter shows while it works (with its Cancel).
  static bool isProgress(const ReceivedNotification& received) {
    return received.actions == std::vector<std::string>{"cancel", "Cancel"};
  }
  static std::vector<ReceivedNotification> outcomes(const DesktopServicesStandIn& desktop) {
    std::vector<ReceivedNotification> told;
    for (const ReceivedNotification& received : desktop.notifications()) {
      if (!isProgress(received)) told.push_back(received);
    }
    return told;
  }

  // outcomeNotification waits for the `count`th outcome shown and gives it. What the converter
  // showed while it worked (its progress) came before, under the same id.
  std::optional<ReceivedNotification> outcomeNotification(const DesktopServicesStandIn& desktop,
                                                          std::size_t count) {
    if (!waitFor([&] { return outcomes(desktop).size() >= count; }, kNotificationWait.count())) {
      return std::nullopt;
    }
    return outcomes(desktop).at(count - 1);
  }

  // expectEveryFileFailed: the request's one notification says `summary` and `body` in the look
  // of a failure, with nothing to show; its acknowledgement is terminal with every job failed.
  void expectEveryFileFailed(const DesktopServicesStandIn& desktop, Program& running,
                             const FinderConversion::Request& request, const char* summary,
                             const char* body) {
    const std::optional<ReceivedNotification> outcome = outcomeNotification(desktop, 1);
    ASSERT_TRUE(outcome) << running.errors();
    const ReceivedNotification& received = *outcome;
    EXPECT_EQ(received.summary, summary);
    EXPECT_EQ(received.body, body);
    EXPECT_EQ(received.urgency, 2);
    EXPECT_EQ(received.icon, "dialog-error");
    EXPECT_EQ(received.desktopEntry, "tonebrook");
    EXPECT_EQ(received.actions, std::vector<std::string>{}) << "nothing to show";
    const FinderConversion::Acknowledgement answer = answerTo(request.id);
    EXPECT_TRUE(answer.terminal);
    EXPECT_EQ(answer.outputs, std::vector<Url>{});
    for (const platform::Uuid& job : answer.jobs) EXPECT_EQ(answer.states.at(job.text()), "failed");
    EXPECT_EQ(running.waitFor(platform::Seconds(10)), 0) << running.errors();
  }

  static constexpr const char* kUnshare = "/usr/bin/unshare";
};

std::vector<std::string> urlsOf(const std::vector<fs::path>& files) {
  std::vector<std::string> urls;
  for (const fs::path& file : files) urls.push_back(Url::fromFilePath(file).text());
  return urls;
}

// The real road: the client's call starts the provider by bus activation, which starts the host;
// the host's notifier reaches the same session bus though the bus was started with another
// DBUS_SESSION_BUS_ADDRESS (the fixture's "no-bus"), and Show in Files shows the outputs.
TEST_F(Notifications, EachRequestIsToldOnceOnTheActivationRoadAndShowInFilesShowsItsOutputs) {
  // Answering as dunst, which draws a progress bar beside the text and Cancel.
  DesktopServicesStandIn desktop(busAddress(), {"actions", "body"},
                                 DesktopServicesStandIn::FileManager::standIn, "dunst");
  const struct {
    const char* name;
    std::vector<fs::path> inputs;
    std::vector<fs::path> outputs;
    const char* summary;
    const char* body;
    bool failure;
  } cases[] = {
      {"one file",
       {wav(music(), "tone.wav")},
       {music() / "tone.mp3"},
       "Converted to MP3",
       "Tonebrook converted 1 file.",
       false},
      {"two of three",
       {wav(music(), "a.wav"), textFile("notes.wav"), wav(music(), "b.wav")},
       {music() / "a.mp3", music() / "b.mp3"},
       "Converted 2 of 3 files to MP3",
       "\u201cnotes.wav\u201d: not an audio file",
       true},
      {"a WAV and a text file: the text file left out by the client, no failure",
       {wav(music(), "c.wav"), textFile("notes.txt")},
       {music() / "c.mp3"},
       "Converted to MP3",
       "Tonebrook converted 1 file.",
       false},
      // An MP3 made again from itself only loses quality: it is skipped, with its reason.
      {"one already in the format",
       {mp3("song.mp3"), wav(music(), "d.wav")},
       {music() / "d.mp3"},
       "Converted to MP3",
       "Tonebrook converted 1 file.\n\u201csong.mp3\u201d is already MP3",
       false},
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments{client().string(), "mp3"};
    for (const fs::path& input : c.inputs) arguments.push_back(input.string());
    const RunResult call = run(arguments, 40);
    ASSERT_EQ(call.status, 0) << call.errors;
    if (const std::optional<int> pid = providerPid()) rememberProvider(*pid);

    const std::optional<ReceivedNotification> outcome = outcomeNotification(desktop, ++count);
    ASSERT_TRUE(outcome);
    const ReceivedNotification received = *outcome;
    // While it worked, the converter showed its progress in one notification, with Cancel;
    // the outcome takes that notification's place.
    for (const ReceivedNotification& progress : desktop.notifications()) {
      if (!isProgress(progress) || progress.id != received.id) continue;
      EXPECT_TRUE(progress.value) << "the progress bar's value";
      EXPECT_EQ(received.replacesId, received.id);
    }
    EXPECT_EQ(received.appName, "Tonebrook");
    EXPECT_EQ(received.summary, c.summary);
    EXPECT_EQ(received.body, c.body);
    EXPECT_EQ(received.urgency, c.failure ? 2 : 1);
    EXPECT_EQ(received.icon, c.failure ? "dialog-error" : "audio-x-generic");
    EXPECT_EQ(received.desktopEntry, "tonebrook");
    EXPECT_EQ(received.actions,
              (std::vector<std::string>{"show-in-files", "Show in Files", "undo", "Undo"}));
    EXPECT_EQ(received.expireTimeout, 0) << "kept until the user closes it";
    std::error_code error;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(received.senderPid) + "/exe", error),
              notifier());

    desktop.invokeAction(received.id, "show-in-files");
    ASSERT_TRUE(desktop.waitForShownItems(count, kNotificationWait));
    // Outputs in one folder: that folder, with the first output selected.
    EXPECT_EQ(desktop.shownItems().back().uris, urlsOf({c.outputs.front()}));
    EXPECT_EQ(desktop.shownItems().back().startupId, DesktopServicesStandIn::kActivationToken);
    EXPECT_TRUE(waitFor([&] { return !platform::testing::processAlive(received.senderPid); }, 5))
        << "the notifier stays after the user answered";
  }
  std::set<std::uint32_t> shown;
  for (const ReceivedNotification& received : desktop.notifications()) shown.insert(received.id);
  EXPECT_EQ(shown.size(), count) << "one notification per request";
  EXPECT_FALSE(fs::exists(music() / "song 2.mp3")) << "the skipped MP3 was converted again";
}

// A folder the host cannot write to: every file failed with that reason, no action, nothing
// left in the folder. As root a folder's mode does not stop writes, so there the host gets a
// mount namespace of its own in which the folder is read-only.
TEST_F(Notifications, AFolderThatCannotBeWrittenFailsEveryFileWithThatReason) {
  DesktopServicesStandIn desktop(busAddress());
  const fs::path locked = home() / "Locked";
  fs::create_directories(locked);
  const FinderConversion::Request request =
      queue({wav(locked, "first take.wav"), wav(locked, "second take.wav")}, "mp3");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const bool modeStopsWrites = !std::ofstream(locked / "probe");
  fs::permissions(locked, fs::perms::owner_all);
  fs::remove(locked / "probe");
  const std::optional<std::vector<std::string>> confine =
      modeStopsWrites ? std::nullopt : confinement();
  if (!modeStopsWrites && !confine) {
    GTEST_SKIP() << "neither a folder's mode nor a mount namespace (unshare -m, unshare -r -m) "
                    "can keep this process from writing";
  }
  const std::string folder = "'" + locked.string() + "'";
  auto running =
      startHost(confine, confine ? "mount --bind -o ro " + folder + " " + folder + " && exec \"$@\""
                                 : "chmod 0555 " + folder + " && exec \"$@\"");
  expectEveryFileFailed(desktop, *running, request, "Could not convert 2 files to MP3",
                        "\u201cfirst take.wav\u201d: its folder cannot be written to\n"
                        "\u201csecond take.wav\u201d: its folder cannot be written to");
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(test_support::names(locked),
            (std::set<std::string>{"first take.wav", "second take.wav"}));
}

// A disk that fills up while ffmpeg writes: ffmpeg 5.1 ends with status 0 and a cut-off file,
// which must not count as converted. The host gets a small tmpfs in a mount namespace.
TEST_F(Notifications, AFullDiskFailsTheFileWithThatReasonAndKeepsNoCutOffOutput) {
  const std::optional<std::vector<std::string>> confine = confinement();
  if (!confine) GTEST_SKIP() << "no mount namespace (unshare -m, unshare -r -m) can be had here";
  DesktopServicesStandIn desktop(busAddress());
  const fs::path small = home() / "Small";
  fs::create_directories(small);
  // A FLAC of 320 KB of silence is a few KB: it fits in the 200 KB disk, its WAV does not.
  const fs::path wave = wav(directory(), "long take.wav", 160'000);
  const fs::path original = directory() / "long take.flac";
  ASSERT_TRUE(platform::runTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-i",
                                 "file:" + wave.string(), "file:" + original.string()},
                                {0}));
  const FinderConversion::Request request = queue({small / "long take.flac"}, "wav");
  const std::string folder = "'" + small.string() + "'";
  auto running = startHost(confine, "mount -t tmpfs -o size=200k tmpfs " + folder + " && cp '" +
                                        original.string() + "' " + folder + " && exec \"$@\"");
  expectEveryFileFailed(desktop, *running, request, "Could not convert to WAV",
                        "\u201clong take.flac\u201d: the disk is full");
}

// Nothing owns org.freedesktop.Notifications and neither zenity nor kdialog can show anything:
// the outcome is logged, one line with the request's identifier, and the conversion stands.
TEST_F(Notifications, WithoutAServerTheOutcomeIsLoggedWithTheRequest) {
  const fs::path tools = directory() / "tools";
  fs::create_directories(tools);
  for (const char* tool : {"zenity", "kdialog"}) {
    std::ofstream(tools / tool) << "#!/bin/sh\nexit 1\n";
    fs::permissions(tools / tool, fs::perms::owner_all);
  }
  const FinderConversion::Request request = queue({wav(music(), "tone.wav")}, "ogg");
  auto running =
      start({host().string(), "--finder-service"}, {{"PATH", tools.string() + ":/usr/bin:/bin"}});
  ASSERT_TRUE(waitFor(
      [&] {
        const fs::path answer = FinderConversion::acknowledgements(stateRoot()) /
                                FinderConversion::fileName(request.id);
        const auto ack = FinderConversion::tryRead<FinderConversion::Acknowledgement>(answer);
        return ack && ack->terminal;
      },
      20))
      << running->errors();
  EXPECT_EQ(answerTo(request.id).outputs,
            std::vector<Url>{Url::fromFilePath(music() / "tone.ogg")});
  if (journalRuns()) GTEST_SKIP() << "the line went to the journal";
  const std::string expected = "Tonebrook: request " + request.id.text() +
                               ": nothing could show its notification (no notification server, "
                               "zenity or kdialog): \u201cConverted to OGG\u201d: Tonebrook "
                               "converted 1 file.\n";
  EXPECT_TRUE(waitFor([&] { return running->errors().find(expected) != std::string::npos; }, 10))
      << running->errors();
}

// Cancel, from the progress notification and from the command line: ffmpeg is ended at once, no
// partial file is left, the output already made stays, the other jobs end "cancelled" and the
// answer is terminal (so no later converter takes the request over again), and the outcome takes
// the progress notification's place.
TEST_F(Notifications, CancelStopsTheWorkLeavesNothingBehindAndIsToldInPlace) {
  DesktopServicesStandIn desktop(busAddress());
  const fs::path tools = directory() / "tools";
  const fs::path calls = directory() / "calls";
  fs::create_directories(tools);
  // The stand-in ffmpeg converts "quick" inputs at once and never gets on with the others.
  std::ofstream(tools / "ffmpeg")
      << "#!/bin/sh\nfor a; do out=${a#file:}; done\necho $$ >> '" << calls.string()
      << "'\ncase $(readlink /proc/self/fd/3) in\n  *quick*) cat /dev/fd/3 > \"$out\"; exit 0 ;;\n"
         "esac\nprintf partial > \"$out\"\nexec sleep 60\n";
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  const auto converters = [&] {
    std::vector<int> pids;
    std::ifstream in(calls);
    for (int pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
  };
  const auto partials = [&] {
    std::vector<std::string> hidden;
    for (const auto& entry : fs::directory_iterator(music())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".tonebrook-")) hidden.push_back(name);
    }
    return hidden;
  };
  const FinderConversion::Request request =
      queue({wav(music(), "quick.wav"), wav(music(), "slow one.wav"), wav(music(), "slow two.wav")},
            "mp3");
  auto running =
      start({host().string(), "--finder-service"}, {{"PATH", tools.string() + ":/usr/bin:/bin"}});

  // From the notification: its Cancel stops all work in flight.
  std::optional<ReceivedNotification> progress;
  ASSERT_TRUE(waitFor(
      [&] {
        for (const ReceivedNotification& received : desktop.notifications()) {
          if (isProgress(received)) progress = received;
        }
        return progress && fs::exists(music() / "quick.mp3") && !partials().empty();
      },
      20))
      << running->errors();
  EXPECT_EQ(progress->summary, "Converting to MP3");
  desktop.invokeAction(progress->id, "cancel");
  ASSERT_TRUE(waitFor([&] { return answerTo(request.id).terminal; }, 5)) << running->errors();
  const FinderConversion::Acknowledgement answer = answerTo(request.id);
  std::vector<std::string> states;
  for (const platform::Uuid& job : answer.jobs) states.push_back(answer.states.at(job.text()));
  EXPECT_EQ(states, (std::vector<std::string>{"done", "cancelled", "cancelled"}));
  EXPECT_EQ(answer.outputs, std::vector<Url>{Url::fromFilePath(music() / "quick.mp3")});
  EXPECT_EQ(partials(), std::vector<std::string>{}) << "no partial output is left";
  for (const int pid : converters()) {
    EXPECT_TRUE(waitFor([&] { return !platform::testing::processAlive(pid); }, 2)) << pid;
  }
  const std::optional<ReceivedNotification> outcome = outcomeNotification(desktop, 1);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->summary, "Cancelled after 1 of 3 files");
  EXPECT_EQ(outcome->id, progress->id) << "told in the progress notification's place";
  EXPECT_EQ(outcome->actions,
            (std::vector<std::string>{"show-in-files", "Show in Files", "undo", "Undo"}));

  // From the command line, by the request's identifier.
  const FinderConversion::Request later = queue({wav(music(), "slow three.wav")}, "mp3");
  ASSERT_TRUE(waitFor([&] { return !partials().empty(); }, 20)) << running->errors();
  const RunResult cancel = run({host().string(), "--cancel", later.id.text()}, 20);
  EXPECT_EQ(cancel.status, 0) << cancel.errors;
  EXPECT_EQ(cancel.output, "Cancelled request " + later.id.text() + ".\n");
  const FinderConversion::Acknowledgement laterAnswer = answerTo(later.id);
  EXPECT_TRUE(laterAnswer.terminal);
  EXPECT_EQ(laterAnswer.states.at(laterAnswer.jobs.at(0).text()), "cancelled");
  EXPECT_EQ(partials(), std::vector<std::string>{});
  const RunResult nothing = run({host().string(), "--cancel"}, 20);
  EXPECT_EQ(nothing.output, "Nothing is being converted.\n");
}

// With Plasma's job tracker on the bus, the real converter shows a batch as one job view whose
// files and percentage move as files end; its Cancel stops the batch as the notification's
// does, the view is terminated with the outcome's summary, and the outcome is one notification.
TEST_F(Notifications, WithPlasmasJobTrackerTheBatchIsOneJobViewWhoseCancelStopsIt) {
  DesktopServicesStandIn desktop(busAddress());
  platform::testing::JobViewServerStandIn tracker(busAddress());
  const fs::path tools = directory() / "tools";
  fs::create_directories(tools);
  std::ofstream(tools / "ffmpeg")
      << "#!/bin/sh\nfor a; do out=${a#file:}; done\ncase $(readlink /proc/self/fd/3) in\n"
         "  *quick*) cat /dev/fd/3 > \"$out\"; exit 0 ;;\nesac\nprintf partial > \"$out\"\n"
         "exec sleep 60\n";
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  const FinderConversion::Request request =
      queue({wav(music(), "quick.wav"), wav(music(), "slow one.wav"), wav(music(), "slow two.wav")},
            "mp3");
  auto running =
      start({host().string(), "--finder-service"}, {{"PATH", tools.string() + ":/usr/bin:/bin"}});
  const std::string view = "/JobViewServer/JobView/1";
  const auto said = [&](const std::string& method, const std::string& arguments) {
    const std::vector<platform::testing::JobViewCall> calls = tracker.calls();
    return std::find(calls.begin(), calls.end(),
                     platform::testing::JobViewCall{view, method, arguments}) != calls.end();
  };
  ASSERT_TRUE(waitFor([&] { return said("setProcessedAmount", "1 files"); }, 20))
      << running->errors();
  EXPECT_TRUE(said("setInfoMessage", "Converting to MP3"));
  EXPECT_TRUE(said("setTotalAmount", "3 files"));
  EXPECT_TRUE(said("setDescriptionField", "0 Destination " + music().string()));
  EXPECT_TRUE(said("setDestUrl", Url::fromFilePath(music()).text()));
  tracker.requestCancel(view);
  ASSERT_TRUE(waitFor([&] { return said("terminate", "Cancelled after 1 of 3 files"); }, 10))
      << running->errors();
  const FinderConversion::Acknowledgement answer = answerTo(request.id);
  EXPECT_TRUE(answer.terminal);
  std::vector<std::string> states;
  for (const platform::Uuid& job : answer.jobs) states.push_back(answer.states.at(job.text()));
  EXPECT_EQ(states, (std::vector<std::string>{"done", "cancelled", "cancelled"}));
  const std::optional<ReceivedNotification> outcome = outcomeNotification(desktop, 1);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->summary, "Cancelled after 1 of 3 files");
  EXPECT_EQ(outcome->replacesId, 0U) << "no progress notification beside the job view";
  EXPECT_EQ(desktop.notifications().size(), 1U);
  const std::vector<platform::testing::JobViewCall> calls = tracker.calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const auto& call) { return call.method == "requestView"; }),
            1)
      << "one job view for the batch";
}

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Undo of a batch whose originals went to the Trash (a private one: XDG_DATA_HOME in the private
// home), from its notification or the command line: the outputs go unless changed since, the
// originals come back byte for byte (beside their place when it is taken), the Trash is left as
// it was, and a second Undo says it was undone already.
TEST_F(Notifications, UndoRemovesTheOutputsAndPutsTheOriginalsBackFromTheTrash) {
  DesktopServicesStandIn desktop(busAddress());
  const std::map<std::string, std::string> environment{
      {"XDG_DATA_HOME", (home() / ".local/share").string()}};
  const RunResult set = run({host().string(), "--set", "originals.after=trash"}, 20);
  ASSERT_EQ(set.status, 0) << set.errors;
  const fs::path trash = home() / ".local/share/Trash";
  enum class Undo { notification, commandLine, commandLineById };
  const struct {
    const char* name;
    std::function<void(const fs::path& folder)> meanwhile;  // before the Undo
    Undo how;
    std::string said;             // the Undo's notification, or what the command printed
    std::set<std::string> after;  // the folder's names once undone
  } cases[] = {
      {"from the notification",
       [](const fs::path&) {},
       Undo::notification,
       "Undone: 2 files",
       {"one.wav", "two.wav"}},
      {"an output changed since is kept and named",
       [](const fs::path& folder) { std::ofstream(folder / "one.mp3", std::ios::app) << "edit"; },
       Undo::notification,
       "Undone: 1 of 2 files\n\u201cone.mp3\u201d was changed since it was made and was kept",
       {"one.mp3", "one.wav", "two.wav"}},
      {"a name taken meanwhile: put back beside it",
       [](const fs::path& folder) { std::ofstream(folder / "two.wav") << "a newer take"; },
       Undo::commandLineById,
       "Undone: 2 files\n\u201ctwo.wav\u201d was put back as \u201ctwo (restored).wav\u201d: its "
       "name was taken",
       {"one.wav", "two.wav", "two (restored).wav"}},
      {"the latest, from the command line",
       [](const fs::path&) {},
       Undo::commandLine,
       "Undone: 2 files",
       {"one.wav", "two.wav"}},
  };
  // offered: the `count`th outcome that offers Undo, once it is shown.
  const auto offered = [&](std::size_t count) -> std::optional<ReceivedNotification> {
    std::vector<ReceivedNotification> found;
    waitFor(
        [&] {
          found.clear();
          for (const ReceivedNotification& received : desktop.notifications()) {
            if (std::ranges::count(received.actions, "undo") > 0) found.push_back(received);
          }
          return found.size() >= count;
        },
        kNotificationWait.count());
    if (found.size() < count) return std::nullopt;
    return found.at(count - 1);
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = music() / c.name;
    fs::create_directories(folder);
    const fs::path one = wav(folder, "one.wav");
    const fs::path two = wav(folder, "two.wav", 8820);
    const std::string oneBytes = bytesOf(one);
    const std::string twoBytes = bytesOf(two);
    const FinderConversion::Request request = queue({one, two}, "mp3");
    auto running = start({host().string(), "--finder-service"}, environment);
    const std::optional<ReceivedNotification> outcome = offered(++count);
    ASSERT_TRUE(outcome) << running->errors();
    EXPECT_EQ(outcome->summary, "Converted to MP3");
    EXPECT_EQ(outcome->body, "Tonebrook converted 2 files.\n2 originals were moved to the Trash.");
    EXPECT_EQ(outcome->actions,
              (std::vector<std::string>{"show-in-files", "Show in Files", "undo", "Undo"}));
    EXPECT_EQ(test_support::names(folder), (std::set<std::string>{"one.mp3", "two.mp3"}));
    EXPECT_EQ(test_support::names(trash / "files").size(), 2U);
    c.meanwhile(folder);

    // What the notifier shows in the outcome's place once Undo has run.
    const auto undone = [&]() -> std::optional<ReceivedNotification> {
      for (const ReceivedNotification& received : desktop.notifications()) {
        if (received.replacesId == outcome->id && received.actions.empty()) return received;
      }
      return std::nullopt;
    };
    const auto told = [](const ReceivedNotification& received) {
      return received.summary + (received.body.empty() ? "" : "\n" + received.body);
    };
    if (c.how == Undo::notification) {
      desktop.invokeAction(outcome->id, "undo");
      ASSERT_TRUE(waitFor([&] { return undone().has_value(); }, kNotificationWait.count()));
      EXPECT_EQ(told(*undone()), c.said);
      EXPECT_EQ(undone()->senderPid, outcome->senderPid) << "told by the notifier";
    } else {
      std::vector<std::string> command{host().string(), "--undo"};
      if (c.how == Undo::commandLineById) command.push_back(request.id.text());
      const RunResult undo = run(command, 30, environment);
      EXPECT_EQ(undo.output, c.said + "\n") << undo.errors;
      EXPECT_EQ(undo.status, 0);
      // Then from the notification, still shown: it was undone already.
      desktop.invokeAction(outcome->id, "undo");
      ASSERT_TRUE(waitFor([&] { return undone().has_value(); }, kNotificationWait.count()));
      EXPECT_EQ(told(*undone()), "Already undone\nThis conversion was undone before.");
    }
    EXPECT_EQ(test_support::names(folder), c.after);
    const bool beside = c.after.contains("two (restored).wav");
    EXPECT_EQ(bytesOf(one), oneBytes);
    EXPECT_EQ(bytesOf(beside ? folder / "two (restored).wav" : two), twoBytes);
    if (beside) {
      EXPECT_EQ(bytesOf(two), "a newer take") << "the file in its place stays";
    }
    EXPECT_EQ(test_support::names(trash / "files"), std::set<std::string>{});
    EXPECT_EQ(test_support::names(trash / "info"), std::set<std::string>{});
    EXPECT_EQ(running->waitFor(platform::Seconds(10)), 0) << running->errors();
  }
  // Undo twice from the command line: the second says so, and fails.
  const RunResult again = run({host().string(), "--undo"}, 30, environment);
  EXPECT_EQ(again.output, "Already undone\nThis conversion was undone before.\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(recordProblems(stateRoot()).empty());
}

}  // namespace
}  // namespace e2e
