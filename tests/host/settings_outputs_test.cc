// The converter's settings as users meet them: a settings file written as `Tonebrook --set`
// writes it, a real host process (TONEBROOK_HOST) with a private home, config and Trash,
// real ffmpeg, and the outputs read back by ffprobe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "converter/conversion.h"
#include "converter/engine.h"
#include "converter/request_board.h"
#include "converter/request_choices.h"
#include "exchange/record_files.h"
#include "exchange/records.h"
#include "platform/core/spawn.h"
#include "settings/settings_file.h"
#include "support/temp_directory.h"
#include "support/test_support.h"
#include "tests/host/media_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using FinderConversion::Acknowledgement;
using FinderConversion::Request;
using platform::Url;

class SettingsOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host_test::mediaToolsAvailable()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    for (const fs::path& folder : {home_, config_, data_, music_}) fs::create_directories(folder);
  }

  void set(const std::string& key, const std::string& value) {
    const std::optional<std::string> refusal =
        settings::setSetting(config_ / "tonebrook" / "settings.ini", key, value);
    ASSERT_FALSE(refusal) << *refusal;
  }

  // noise: `seconds` of pink noise, stereo 44.1 kHz, encoded by `encoder` (ffmpeg's arguments).
  fs::path noise(const std::string& name, double seconds,
                 const std::vector<std::string>& encoder = {"-c:a", "pcm_s16le"}) {
    std::vector<std::string> arguments{
        "-f",  "lavfi", "-i", "anoisesrc=d=" + std::to_string(seconds) + ":c=pink:r=44100:seed=7",
        "-ac", "2"};
    arguments.insert(arguments.end(), encoder.begin(), encoder.end());
    arguments.push_back((music_ / name).string());
    EXPECT_TRUE(host_test::makeMedia(arguments)) << name;
    return music_ / name;
  }

  Request queue(const std::vector<fs::path>& inputs, const std::string& format) {
    Request request;
    request.format = format;
    for (const fs::path& input : inputs) request.inputs.push_back({Url::fromFilePath(input), {}});
    FinderConversion::enqueue(request, root_);
    return request;
  }

  std::optional<Acknowledgement> answerTo(const platform::Uuid& id) const {
    return FinderConversion::tryRead<Acknowledgement>(FinderConversion::acknowledgements(root_) /
                                                      FinderConversion::fileName(id));
  }

  // startHost starts the built host on the state root, in the private home, with the real
  // ffmpeg; a copy of it, as a provider under test elsewhere must not take it for its own.
  platform::ChildProcess startHost() {
    const fs::path copy = directory_ / "Tonebrook";
    if (!fs::exists(copy)) fs::copy_file(TONEBROOK_HOST, copy);
    platform::SpawnOptions options;
    options.arguments = {copy.string(), "--finder-service", "--verify-finder-inbox",
                         root_.string()};
    options.environment = {{"HOME", home_.string()},
                           {"XDG_CONFIG_HOME", config_.string()},
                           {"XDG_DATA_HOME", data_.string()}};
    options.errors = platform::StreamTarget::toFile(directory_ / "host.log");
    return platform::ChildProcess::spawn(options);
  }

  // converted: `request`'s outputs once it has ended (at most a minute), served by the host
  // that served the requests before it, or by a new one where that one has left.
  std::vector<fs::path> converted(const Request& request) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<Acknowledgement> ack;
    while (std::chrono::steady_clock::now() < deadline) {
      ack = answerTo(request.id);
      if (ack && ack->terminal) break;
      if (!host_ || host_->waitFor(0s)) host_ = startHost();
      std::this_thread::sleep_for(20ms);
    }
    std::vector<fs::path> outputs;
    if (!ack || !ack->terminal) {
      ADD_FAILURE() << "not ended: " << test_support::readText(directory_ / "host.log");
      return outputs;
    }
    for (const Url& output : ack->outputs) outputs.push_back(*output.filePath());
    return outputs;
  }

  // trashed: what the private Trash holds, each file with its .trashinfo.
  std::vector<std::string> trashed() const {
    std::vector<std::string> names;
    const fs::path trash = data_ / "Trash";
    if (!fs::exists(trash / "files")) return names;
    for (const auto& entry : fs::directory_iterator(trash / "files")) {
      const std::string name = entry.path().filename().string();
      if (fs::is_regular_file(trash / "info" / (name + ".trashinfo"))) names.push_back(name);
    }
    return names;
  }

  test_support::TempDirectory temporary_{"settings-outputs"};
  fs::path directory_ = temporary_.path();
  fs::path root_ = directory_ / "state";
  fs::path home_ = directory_ / "home";
  fs::path config_ = directory_ / "config";
  fs::path data_ = directory_ / "data";
  fs::path music_ = directory_ / "Music";
  std::optional<platform::ChildProcess> host_;  // killed, if it still runs, when the test ends
};

nlohmann::json firstAudio(const nlohmann::json& probe) {
  for (const auto& stream : probe["streams"]) {
    if (stream["codec_type"] == "audio") return stream;
  }
  return {};
}

long bitRateOf(const nlohmann::json& stream) {
  return std::stol(stream.value("bit_rate", std::string("0")));
}

// 1. Every format's setting reaches its encoder, and ffprobe reads back what was asked; the
// settings are read for each request, with no restart between them.
TEST_F(SettingsOutputsTest, EachFormatIsEncodedAsItsSettingSays) {
  const struct {
    const char* name;
    const char* format;
    const char* key;
    const char* value;
    std::vector<std::string> inputEncoder;
    const char* codec;
    const char* sampleFormat;
    long lowestBitRate;  // of the audio stream, bit/s; 0: not read
    long highestBitRate;
  } cases[] = {
      {"mp3 cbr-320", "mp3", "mp3.quality", "cbr-320", {}, "mp3", "fltp", 320000, 320000},
      {"mp3 vbr-0", "mp3", "mp3.quality", "vbr-0", {}, "mp3", "fltp", 130000, 250000},
      {"mp3 vbr-9", "mp3", "mp3.quality", "vbr-9", {}, "mp3", "fltp", 30000, 70000},
      {"aac 96", "aac", "aac.bitrate", "96", {}, "aac", "fltp", 86000, 106000},
      {"ogg 2 (nominal)", "ogg", "ogg.quality", "2", {}, "vorbis", "fltp", 96000, 96000},
      {"ogg 8 (nominal)", "ogg", "ogg.quality", "8", {}, "vorbis", "fltp", 256000, 256000},
      {"wav 24", "wav", "wav.bits", "24", {}, "pcm_s24le", "s32", 0, 0},
      // (a 24-bit WAV asked for its own depth is already what it would become: skipped)
      {"wav source, 24-bit FLAC input",
       "wav",
       "wav.bits",
       "source",
       {"-c:a", "flac", "-sample_fmt", "s32"},
       "pcm_s24le",
       "s32",
       0,
       0},
      {"wav source, 16-bit FLAC input",
       "wav",
       "wav.bits",
       "source",
       {"-c:a", "flac", "-sample_fmt", "s16"},
       "pcm_s16le",
       "s16",
       0,
       0},
      {"wav source, MP3 input (no depth)",
       "wav",
       "wav.bits",
       "source",
       {"-c:a", "libmp3lame"},
       "pcm_s16le",
       "s16",
       0,
       0},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set(c.key, c.value);
    const std::string extension = c.inputEncoder.empty()              ? "wav"
                                  : c.inputEncoder[1] == "flac"       ? "flac"
                                  : c.inputEncoder[1] == "libmp3lame" ? "mp3"
                                                                      : "wav";
    const fs::path input = noise(
        "case " + std::to_string(++number) + "." + extension, 3,
        c.inputEncoder.empty() ? std::vector<std::string>{"-c:a", "pcm_s16le"} : c.inputEncoder);
    const std::vector<fs::path> outputs = converted(queue({input}, c.format));
    ASSERT_EQ(outputs.size(), 1U);
    const nlohmann::json audio = firstAudio(host_test::probed(outputs[0]));
    EXPECT_EQ(audio.value("codec_name", ""), c.codec);
    EXPECT_EQ(audio.value("sample_fmt", ""), c.sampleFormat);
    if (c.highestBitRate > 0) {
      EXPECT_GE(bitRateOf(audio), c.lowestBitRate);
      EXPECT_LE(bitRateOf(audio), c.highestBitRate);
    }
  }
}

// FLAC's compression level is not written in the file: a higher level shows as a smaller file
// of the very same samples.
TEST_F(SettingsOutputsTest, FlacCompressionChangesTheSizeAndNeverTheSamples) {
  const fs::path input = noise("noise.wav", 5);
  set("output.existing", "number");  // the same input, converted again
  std::vector<fs::path> made;
  for (const char* level : {"0", "8"}) {
    SCOPED_TRACE(level);
    set("flac.compression", level);
    const std::vector<fs::path> outputs = converted(queue({input}, "flac"));
    ASSERT_EQ(outputs.size(), 1U);
    made.push_back(outputs[0]);
  }
  const auto samples = [&](const fs::path& file) {
    return host_test::outputOf(
        {"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a", "-f", "md5", "-"},
        directory_);
  };
  EXPECT_FALSE(samples(made[0]).empty());
  EXPECT_EQ(samples(made[0]), samples(made[1]));
  EXPECT_LT(fs::file_size(made[1]), fs::file_size(made[0]));
}

// With no settings file, every output is byte for byte what the converter's fixed arguments
// make (Ogg's stream serial numbers are random, so its samples are compared instead).
TEST_F(SettingsOutputsTest, WithoutASettingsFileOutputsAreAsBefore) {
  for (const char* format : {"wav", "mp3", "aac", "flac", "ogg"}) {
    SCOPED_TRACE(format);
    // A WAV asked to become WAV is skipped, so that row starts from a FLAC.
    const bool toWav = std::string(format) == "wav";
    const fs::path input = toWav ? noise("plain-wav.flac", 2, {"-c:a", "flac"})
                                 : noise(std::string("plain-") + format + ".wav", 2);
    const std::vector<fs::path> outputs = converted(queue({input}, format));
    ASSERT_EQ(outputs.size(), 1U);
    ASSERT_FALSE(fs::exists(config_ / "tonebrook" / "settings.ini"));
    const fs::path reference = directory_ / (std::string("reference.") + format);
    // The reference: the row's fixed arguments, those of a converter that reads no settings.
    const FinderConversion::Format& row = *FinderConversion::findFormat(format);
    const host::OutputFormat fixedArguments{
        std::string(row.extension), {row.encoderArguments.begin(), row.encoderArguments.end()}};
    const std::optional<fs::path> fixed = host::convertFile(input, fixedArguments);
    ASSERT_TRUE(fixed);
    fs::rename(*fixed, reference);
    if (std::string(format) == "ogg") {
      const auto samples = [&](const fs::path& file) {
        return host_test::outputOf(
            {"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a", "-f", "md5", "-"},
            directory_);
      };
      EXPECT_EQ(samples(outputs[0]), samples(reference));
    } else {
      EXPECT_EQ(test_support::readText(outputs[0]), test_support::readText(reference));
    }
  }
}

// A FIFO where the settings file belongs (left by a careless script, or by someone who wants the
// converter stuck): the converter never waits on it; every request converts with the defaults,
// also the ones after the first.
TEST_F(SettingsOutputsTest, AFifoInPlaceOfTheSettingsFileStopsNothing) {
  const fs::path place = config_ / "tonebrook" / "settings.ini";
  fs::create_directories(place.parent_path());
  ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
  const fs::path input = noise("fifo.wav", 1);
  EXPECT_EQ(converted(queue({input}, "mp3")), std::vector<fs::path>{music_ / "fifo.mp3"});
  const fs::path next = noise("fifo next.wav", 1);
  EXPECT_EQ(converted(queue({next}, "mp3")), std::vector<fs::path>{music_ / "fifo next.mp3"});
  EXPECT_TRUE(fs::is_fifo(place)) << "left as it is";
  if (!fs::exists("/run/systemd/journal/socket")) {  // else the line went to the journal
    EXPECT_NE(test_support::readText(directory_ / "host.log").find("is not a regular file"),
              std::string::npos);
  }
}

// 2. Outputs go where [output] location says; with existing=number, taken names get the numbered
// name there.
TEST_F(SettingsOutputsTest, OutputsGoToTheSubfolderOrTheChosenFolder) {
  const fs::path chosen = directory_ / "Exports" / "Audio";  // neither exists yet
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    fs::path folder;
  } cases[] = {
      {"subfolder", {{"output.location", "subfolder"}}, music_ / "Converted"},
      {"a named subfolder",
       {{"output.subfolder", "MP3s"}, {"output.location", "subfolder"}},
       music_ / "MP3s"},
      {"folder", {{"output.folder", chosen.string()}, {"output.location", "folder"}}, chosen},
  };
  const fs::path input = noise("take.wav", 1);
  set("output.existing", "number");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [key, value] : c.settings) set(key, value);
    const std::vector<fs::path> first = converted(queue({input}, "mp3"));
    const std::vector<fs::path> second = converted(queue({input}, "mp3"));
    EXPECT_EQ(first, std::vector<fs::path>{c.folder / "take.mp3"});
    EXPECT_EQ(second, std::vector<fs::path>{c.folder / "take 2.mp3"});
    EXPECT_TRUE(fs::is_regular_file(c.folder / "take.mp3"));
    EXPECT_TRUE(fs::is_regular_file(c.folder / "take 2.mp3"));
    EXPECT_FALSE(fs::exists(music_ / "take.mp3"));
    // The hidden name goes just after the terminal answer is written.
    EXPECT_TRUE(test_support::waitUntil([&] {
      return test_support::names(c.folder) == std::set<std::string>{"take.mp3", "take 2.mp3"};
    })) << "no hidden output left behind";
  }
  EXPECT_TRUE(fs::exists(input));
}

// 3. Originals go to the Trash only after a good output; one that failed stays, and so does one
// whose output is shorter than the input says it is (an MP3 cut short: its header still tells
// ten seconds, ffmpeg converts what is there and succeeds).
TEST_F(SettingsOutputsTest, AnOriginalGoesToTheTrashOnlyAfterAGoodOutput) {
  set("originals.after", "trash");
  const fs::path good = noise("good.wav", 2);
  const fs::path notAudio = music_ / "notes.wav";
  test_support::writeText(notAudio, "just some words, no audio\n");
  const fs::path cut = noise("cut.mp3", 10, {"-c:a", "libmp3lame"});
  fs::resize_file(cut, fs::file_size(cut) / 3);
  const std::vector<fs::path> outputs = converted(queue({good, notAudio, cut}, "flac"));
  EXPECT_EQ(outputs, (std::vector<fs::path>{music_ / "good.flac", music_ / "cut.flac"}));
  EXPECT_FALSE(fs::exists(good));
  EXPECT_TRUE(fs::exists(notAudio));
  EXPECT_TRUE(fs::exists(cut));
  EXPECT_EQ(trashed(), std::vector<std::string>{"good.wav"});
  EXPECT_NE(test_support::readText(data_ / "Trash" / "info" / "good.wav.trashinfo")
                .find("Path=" + good.string()),
            std::string::npos);
}

// An output folder that cannot be made fails the job, and its original stays.
TEST_F(SettingsOutputsTest, AnOutputFolderThatCannotBeMadeFailsTheJobAndKeepsTheOriginal) {
  const fs::path inTheWay = directory_ / "a file";
  test_support::writeText(inTheWay, "not a folder\n");
  set("output.folder", (inTheWay / "Audio").string());
  set("output.location", "folder");
  set("originals.after", "trash");
  const fs::path input = noise("kept.wav", 1);
  const Request request = queue({input}, "mp3");
  EXPECT_TRUE(converted(request).empty());
  const std::optional<Acknowledgement> ack = answerTo(request.id);
  ASSERT_TRUE(ack);
  ASSERT_EQ(ack->jobs.size(), 1U);
  EXPECT_EQ(ack->states.at(ack->jobs[0].text()), "failed");
  EXPECT_TRUE(fs::exists(input));
  EXPECT_TRUE(trashed().empty());
}

// The notification counts the originals this host moved to the Trash, whatever order the jobs
// ended in.
TEST(TrashedOriginalsTest, TheOutcomeCountsEachOriginalMovedToTheTrash) {
  host::AcceptedRequest accepted{{}, {}, platform::Uuid::random(), "mp3", {}};
  for (const char* name : {"/m/a.wav", "/m/b.wav", "/m/c.wav", "/m/d.wav"}) {
    accepted.jobs.push_back({platform::Uuid::random(), name});
  }
  const auto end = [&](std::size_t index, host::JobState state, bool trashed) {
    host::JobEnd ended{{accepted.id, accepted.jobs[index].id, accepted.jobs[index].source, {}},
                       state};
    if (state == host::JobState::done) ended.output = accepted.jobs[index].source;
    ended.originalTrashed = trashed;
    host::record(accepted, ended);
  };
  end(2, host::JobState::done, true);
  end(0, host::JobState::done, true);
  end(1, host::JobState::done, false);  // its output was not found whole
  end(3, host::JobState::failed, false);
  const host::RequestOutcome outcome = host::outcomeOf(accepted);
  EXPECT_EQ(outcome.converted, 3U);
  EXPECT_EQ(outcome.trashed, 2U);
  EXPECT_NE(host::notificationFor(outcome).body.find("2 originals were moved to the Trash."),
            std::string::npos);
}

// A cancelled job leaves its original, whatever the settings.
TEST_F(SettingsOutputsTest, ACancelledJobLeavesItsOriginal) {
  const fs::path input = noise("long.wav", 120);
  platform::RunLoop loop;
  std::vector<host::JobEnd> ends;
  host::Engine engine(loop, 1, 60s, [&](const host::JobEnd& end) { ends.push_back(end); });
  const platform::Uuid request = platform::Uuid::random();
  host::JobOrder order{request, platform::Uuid::random(), input, *host::outputFormatFor("ogg", {})};
  order.trashOriginal = true;
  engine.submit(order);
  loop.runUntil(platform::RunLoop::now() + platform::Seconds(0.3));
  ASSERT_TRUE(engine.cancel(request));
  for (int pass = 0; pass < 100 && ends.empty(); ++pass) {
    loop.runUntil(platform::RunLoop::now() + platform::Seconds(0.05));
  }
  ASSERT_EQ(ends.size(), 1U);
  EXPECT_EQ(ends[0].state, host::JobState::cancelled);
  EXPECT_FALSE(ends[0].originalTrashed);
  EXPECT_TRUE(fs::exists(input));
  EXPECT_EQ(test_support::names(music_), (std::set<std::string>{"long.wav"}));
  EXPECT_TRUE(trashed().empty());
}

// A host killed mid-job leaves the original; the host that takes the request over converts it
// with the settings it was accepted with (not the ones changed since), into that folder, and
// only then moves the original to the Trash. They are kept as JSON beside the taken request;
// those an older host kept in the settings file's form are read as well.
TEST_F(SettingsOutputsTest, AKilledHostLeavesTheOriginalAndItsSuccessorKeepsTheRequestsSettings) {
  for (const bool keptByAnOlderHost : {false, true}) {
    SCOPED_TRACE(keptByAnOlderHost ? "kept as INI by an older host" : "kept as JSON");
    const std::string stem = keptByAnOlderHost ? "older" : "long";
    const fs::path first = directory_ / (stem + "-first");
    const fs::path later = directory_ / (stem + "-later");
    set("output.folder", first.string());
    set("output.location", "folder");
    set("originals.after", "trash");
    const fs::path input = noise(stem + ".wav", 300);
    const Request request = queue({input}, "mp3");
    {
      platform::ChildProcess host = startHost();
      ASSERT_TRUE(test_support::waitUntil([&] {
        return fs::exists(first) && !fs::is_empty(first);  // the hidden output is being written
      }));
      ::kill(host.pid(), SIGKILL);
      host.wait();
    }
    const fs::path requests = FinderConversion::requests(root_);
    const std::string id = request.id.text();
    const fs::path kept = requests / (".settings-" + id + ".json");
    const nlohmann::json choices = nlohmann::json::parse(test_support::readText(kept));
    EXPECT_EQ(choices["output"]["folder"], first.string());
    EXPECT_EQ(choices["output"]["location"], "folder");
    EXPECT_EQ(choices["mp3"]["quality"], "vbr-2");
    if (keptByAnOlderHost) {
      settings::Settings older;
      older.assign("output.folder", first.string());
      older.assign("output.location", "folder");
      older.assign("originals.after", "trash");
      fs::remove(kept);
      test_support::writeText(requests / (".settings-" + id + ".ini"),
                              settings::settingsText(older));
    }
    EXPECT_TRUE(fs::exists(input));
    const auto isTrashed = [&] {
      const std::vector<std::string> names = trashed();
      return std::find(names.begin(), names.end(), stem + ".wav") != names.end();
    };
    EXPECT_FALSE(isTrashed());
    set("output.folder", later.string());
    const std::vector<fs::path> outputs = converted(request);
    EXPECT_EQ(outputs, std::vector<fs::path>{first / (stem + ".mp3")});
    EXPECT_TRUE(test_support::waitUntil(
        [&] { return test_support::names(first) == std::set<std::string>{stem + ".mp3"}; }));
    EXPECT_FALSE(fs::exists(later));
    EXPECT_FALSE(fs::exists(input));
    EXPECT_TRUE(isTrashed());
    EXPECT_TRUE(test_support::waitUntil([&] { return test_support::names(requests).empty(); }))
        << "the request's kept settings go with it";
    // The next case's host is the only one serving the queue.
    if (host_) {
      EXPECT_EQ(host_->waitFor(10s), 0);
    }
    host_.reset();
  }
}

}  // namespace
