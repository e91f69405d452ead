// Tonebrook --settings and --set, run as users run them: the built program, a private HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/core/spawn.h"
#include "settings/settings_file.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::readText;

struct Outcome {
  int status = -1;
  std::string output;
  std::string errors;
};

class SettingsCommandLine : public ::testing::Test {
 protected:
  // Runs the program at TONEBROOK_HOST as the user would, with HOME pointed at home_ so that file_
  // is the settings file it reads and writes. XDG_CONFIG_HOME is unset so the path falls back to
  // HOME/.config, and the display and session-bus variables are unset so the run does not depend
  // on the caller's desktop session.
  Outcome run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TONEBROOK_HOST);
    platform::SpawnOptions options;
    options.arguments = std::move(arguments);
    options.environment["HOME"] = home_.string();
    options.unset = {"XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"};
    // Both streams go to files in the temporary directory and are read back only after the child
    // has ended or the wait has run out.
    options.output = platform::StreamTarget::toFile(directory_ / "output");
    options.errors = platform::StreamTarget::toFile(directory_ / "errors");
    Outcome outcome;
    platform::ChildProcess child = platform::ChildProcess::spawn(options);
    // Bounded: a settings file that makes it wait is a fault to see, not a test that hangs.
    const std::optional<int> status = child.waitFor(std::chrono::seconds(20));
    if (!status) ADD_FAILURE() << "still running after 20 s";
    // A run that never ended reports -1, which no expected status equals, so a hang also fails
    // every status check.
    outcome.status = status.value_or(-1);
    outcome.output = readText(directory_ / "output");
    outcome.errors = readText(directory_ / "errors");
    return outcome;
  }

  // home_ and file_ are built from directory_, so directory_ must stay declared first for the
  // members to be initialised in the right order.
  test_support::TempDirectory directory_{"tonebrook-settings-cli"};
  fs::path home_ = directory_ / "home";
  fs::path file_ = home_ / ".config" / "tonebrook" / "settings.ini";
};

TEST_F(SettingsCommandLine, ShowsTheEffectiveSettingsInTheFilesForm) {
  fs::create_directories(home_);
  // HOME exists but holds no settings file, so everything shown is a default.
  Outcome shown = run({"--settings"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.errors, "");
  // The output must match the defaults' text byte for byte, including its comments and group
  // lines.
  EXPECT_EQ(shown.output, settings::settingsText(settings::Settings()));
  // These lines are checked independently of settingsText, so a change that dropped a default from
  // both sides would still be caught.
  for (const char* line : {"[mp3]\n", "quality=vbr-2\n", "bitrate=192\n", "location=beside\n",
                           "subfolder=Converted\n", "after=keep\n", "parallel=0\n"}) {
    EXPECT_NE(shown.output.find(line), std::string::npos) << line;
  }
  EXPECT_FALSE(fs::exists(file_)) << "showing writes nothing";

  // A value it cannot use is told on standard error, and its default shown.
  fs::create_directories(file_.parent_path());
  // One refused value and one usable one: the refusal gives one stderr line naming the file, while
  // the aac value 128 still replaces the bitrate=192 line the defaults show.
  test_support::writeText(file_, "[mp3]\nquality=cbr-999\n[aac]\nbitrate=128\n");
  shown = run({"--settings"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.errors, "Tonebrook: " + file_.string() +
                              ": mp3.quality cannot be \"cbr-999\": it takes vbr-0, vbr-1, "
                              "vbr-2, vbr-3, vbr-4, vbr-5, vbr-6, vbr-7, vbr-8, vbr-9, cbr-128, "
                              "cbr-160, cbr-192, cbr-256 or cbr-320; the default \"vbr-2\" is "
                              "used\n");
  EXPECT_NE(shown.output.find("quality=vbr-2\n"), std::string::npos);
  EXPECT_NE(shown.output.find("bitrate=128\n"), std::string::npos);
}

TEST_F(SettingsCommandLine, SetWritesAGoodValueAndRefusesABadOneWithStatus2) {
  fs::create_directories(home_);
  // With no file yet, a good --set creates it holding the header comment and only the group of the
  // key that was set.
  Outcome set = run({"--set", "mp3.quality=cbr-320"});
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.output, "");
  EXPECT_EQ(set.errors, "");
  // This text is the reference: every refused case below must leave the file exactly as it is
  // here.
  const std::string written = readText(file_);
  EXPECT_EQ(written,
            "# Tonebrook's settings. Every key, its values and its default: Tonebrook --settings,\n"
            "# or man Tonebrook (SETTINGS).\n\n[mp3]\nquality=cbr-320\n");
  EXPECT_NE(run({"--settings"}).output.find("quality=cbr-320\n"), std::string::npos);

  // Each piece is "/" plus 99 'z', so 100 bytes; 50 pieces make exactly 5000, and the resize only
  // pins that length. No name reaches 255 bytes, so only the whole-path limit is hit.
  std::string longPath;
  while (longPath.size() < 5000) longPath += "/" + std::string(99, 'z');
  longPath.resize(5000);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string errors;
  };
  // The last three cases are usage faults (no '=', no argument, two arguments), which share one
  // message and the same status 2 as bad keys and values.
  const Case cases[] = {
      {"bad value",
       {"--set", "aac.bitrate=1000"},
       "Tonebrook: aac.bitrate cannot be \"1000\": it takes a whole number from 96 to 320\n"},
      {"bad key",
       {"--set", "mp3.bitrate=320"},
       "Tonebrook: \"mp3.bitrate\" is not a setting: the settings are wav.bits, mp3.quality, "
       "aac.bitrate, flac.compression, ogg.quality, ogg.codec, ogg.opus-bitrate, "
       "output.location, output.subfolder, output.folder, output.existing, originals.after, "
       "jobs.parallel or loudness.tags\n"},
      {"folder before its folder",
       {"--set", "output.location=folder"},
       "Tonebrook: output.location cannot be \"folder\" while output.folder is not set: set "
       "output.folder to an absolute path first\n"},
      {"a folder name longer than a file system holds",
       {"--set", "output.subfolder=" + std::string(300, 'x')},
       "Tonebrook: output.subfolder cannot be \"" + std::string(300, 'x') +
           "\": a folder name can be at most 255 bytes long; this one is 300\n"},
      {"a folder path longer than leaves room for its files",
       {"--set", "output.folder=" + longPath},
       "Tonebrook: output.folder cannot be \"" + longPath +
           "\": its path can be at most 3839 bytes long, to leave room for the names of the "
           "files in it; this one is 5000\n"},
      {"a folder path with a name too long",
       {"--set", "output.folder=/srv/" + std::string(256, 'y')},
       "Tonebrook: output.folder cannot be \"/srv/" + std::string(256, 'y') +
           "\": each folder name in it can be at most 255 bytes long; one is 256\n"},
      {"no equals sign", {"--set", "mp3.quality"}, "usage: Tonebrook --set KEY=VALUE\n"},
      {"nothing to set", {"--set"}, "usage: Tonebrook --set KEY=VALUE\n"},
      {"two at once",
       {"--set", "mp3.quality=vbr-0", "aac.bitrate=96"},
       "usage: Tonebrook --set KEY=VALUE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome refused = run(c.arguments);
    // Refusals of what the user typed exit with 2, while a file that cannot be read exits with 1,
    // as the next test checks.
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.errors, c.errors);
    EXPECT_EQ(refused.output, "");
    EXPECT_EQ(readText(file_), written) << "nothing written";
  }
}

// A file that is not a key file makes --set stop with status 1 instead of replacing it with a
// fresh file.
TEST_F(SettingsCommandLine, SetLeavesABrokenFileAloneWithStatus1) {
  fs::create_directories(file_.parent_path());
  test_support::writeText(file_, "not a key file\n");
  const Outcome set = run({"--set", "mp3.quality=cbr-320"});
  EXPECT_EQ(set.status, 1);
  EXPECT_TRUE(set.errors.starts_with("Tonebrook: " + file_.string() + " cannot be read"))
      << set.errors;
  EXPECT_EQ(readText(file_), "not a key file\n");
}

// A FIFO at the file's place: showing and setting end at once instead of waiting for a writer.
TEST_F(SettingsCommandLine, AFifoInPlaceOfTheFileHoldsNothingUp) {
  fs::create_directories(file_.parent_path());
  // A FIFO at file_ would hold any reader that opens it until a writer comes; run's 20-second wait
  // turns that into a failure rather than a hang.
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  const Outcome shown = run({"--settings"});
  // Showing still succeeds with the defaults and only reports the FIFO on standard error.
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.output, settings::settingsText(settings::Settings()));
  EXPECT_EQ(shown.errors, "Tonebrook: " + file_.string() +
                              " cannot be read as settings (it is not a regular file); every "
                              "setting has its default\n");
  const Outcome set = run({"--set", "mp3.quality=cbr-320"});
  // Setting refuses outright, and the FIFO is left in place rather than being replaced by a
  // regular file.
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(set.errors, "Tonebrook: " + file_.string() +
                            " cannot be read as settings (it is not a regular file); mend or "
                            "remove it: nothing was changed\n");
  EXPECT_TRUE(fs::is_fifo(file_));
}

}  // namespace
