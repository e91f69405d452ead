// The settings file on real files: loading never fails and says what it did not use; writing
// checks first, replaces the file in one step and keeps what it does not own.
#include "settings/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/error.h"
#include "settings/keys.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::readText;
using test_support::writeText;

// file_ sits two folders down in a fresh temporary directory that starts without them, so each
// test creates the parents it needs.
class SettingsFile : public ::testing::Test {
 protected:
  // load reads the file, keeping each report.
  settings::Settings load() {
    // load is called once per case in loops, so earlier reports are dropped and each check sees
    // only the latest load's.
    reports_.clear();
    return settings::loadSettings(file_,
                                  [this](std::string_view line) { reports_.emplace_back(line); });
  }

  test_support::TempDirectory directory_{"tonebrook-settings"};
  fs::path file_ = directory_ / "config" / "tonebrook" / "settings.ini";
  std::vector<std::string> reports_;
};

void expectDefaults(const settings::Settings& loaded) {
  for (const settings::Key& key : settings::keys()) {
    EXPECT_EQ(loaded.value(key.dotted()), key.defaultValue) << key.dotted();
  }
}

TEST_F(SettingsFile, MissingFileGivesTheDefaultsQuietly) {
  expectDefaults(load());
  EXPECT_TRUE(reports_.empty());
  // Checking the parent folder, not just the file, shows loading created no folders either.
  EXPECT_FALSE(fs::exists(file_.parent_path())) << "loading creates nothing";
}

TEST_F(SettingsFile, WhatCannotBeUsedGivesTheDefaultAndOneReportEach) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> expected;  // keys not at their default
    std::vector<std::string> reported;  // words each report holds, one report each
  };
  // A line before any group makes the whole file unreadable, so the good mp3 line after it is not
  // used. "[mp3\xff]" is simply another group, ignored silently like unknown keys, other groups
  // and translated keys such as quality[de].
  const Case cases[] = {
      {"not a key file", "garbage\n[mp3]\nquality=cbr-320\n", {}, {"cannot be read"}},
      {"unclosed group", "[mp3\nquality=cbr-320\n", {}, {"cannot be read"}},
      {"another group", "[mp3\xff]\nquality=cbr-320\n", {}, {}},
      {"good values",
       "[mp3]\nquality=cbr-320\n[aac]\nbitrate=256\n[jobs]\nparallel=4\n",
       {{"mp3.quality", "cbr-320"}, {"aac.bitrate", "256"}, {"jobs.parallel", "4"}},
       {}},
      {"bad values beside good ones",
       "[mp3]\nquality=cbr-999\n[aac]\nbitrate=256\n[ogg]\nquality=eleven\n",
       {{"aac.bitrate", "256"}},
       {"mp3.quality cannot be \"cbr-999\"", "ogg.quality cannot be \"eleven\""}},
      {"not UTF-8",
       "[output]\nlocation=subfolder\nsubfolder=\xff\xfe\n",
       {{"output.location", "subfolder"}},
       {"output.subfolder"}},
      {"folder without a folder", "[output]\nlocation=folder\n", {}, {"output.folder is not set"}},
      {"folder with one",
       "[output]\nlocation=folder\nfolder=/srv/out\n",
       {{"output.location", "folder"}, {"output.folder", "/srv/out"}},
       {}},
      {"opus and loudness",
       "[ogg]\ncodec=opus\nopus-bitrate=96\n[loudness]\ntags=album\n",
       {{"ogg.codec", "opus"}, {"ogg.opus-bitrate", "96"}, {"loudness.tags", "album"}},
       {}},
      {"opus and loudness values not taken",
       "[ogg]\ncodec=aac\nopus-bitrate=512\n[loudness]\ntags=yes\n",
       {},
       {"ogg.codec cannot be \"aac\"", "ogg.opus-bitrate cannot be \"512\"",
        "loudness.tags cannot be \"yes\""}},
      {"unknown keys, groups and translations",
       "[mp3]\nquality=vbr-0\nquality[de]=vbr-9\nbitrate=1\n[video]\ncodec=x\n",
       {{"mp3.quality", "vbr-0"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(file_.parent_path());
    writeText(file_, c.text);
    const settings::Settings loaded = load();
    for (const settings::Key& key : settings::keys()) {
      // Each key expects its default unless the case lists it.
      std::string expected = key.defaultValue;
      for (const auto& [name, value] : c.expected) {
        if (name == key.dotted()) expected = value;
      }
      EXPECT_EQ(loaded.value(key.dotted()), expected) << key.dotted();
    }
    // Reports must come in the file's order, one per unusable value, each naming the file on a
    // single line.
    ASSERT_EQ(reports_.size(), c.reported.size());
    for (std::size_t index = 0; index < reports_.size(); ++index) {
      EXPECT_NE(reports_[index].find(c.reported[index]), std::string::npos) << reports_[index];
      EXPECT_NE(reports_[index].find(file_.string()), std::string::npos) << "names the file";
      EXPECT_EQ(reports_[index].find('\n'), std::string::npos);
    }
  }
}

TEST_F(SettingsFile, UnreadableFileGivesTheDefaults) {
  // A folder at the file's place cannot be read as a file: defaults and one report.
  fs::create_directories(file_);  // a folder where the file should be
  expectDefaults(load());
  EXPECT_EQ(reports_.size(), 1U);
}

// What is no regular file of a sensible size is never waited on or read: a FIFO would hold the
// reader until a writer came (the converter, and every request after, with it).
TEST_F(SettingsFile, WhatIsNoRegularFileGivesTheDefaultsWithoutWaiting) {
  // This FIFO, away from file_, is the target of the link case and must survive it.
  const fs::path fifo = directory_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path large = directory_ / "large.ini";
  // The valid header plus 64 KiB of comment puts the file just over the limit; the later
  // expectDefaults shows its cbr-320 was not used.
  writeText(large, "[mp3]\nquality=cbr-320\n#" + std::string(64 * 1024, 'x') + "\n");
  struct Case {
    const char* name;
    std::function<void()> make;  // puts it at the file's place
    const char* says;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to a FIFO", [&] { fs::create_symlink(fifo, file_); }, "not a regular file"},
      {"a link to a device", [&] { fs::create_symlink("/dev/zero", file_); }, "not a regular file"},
      {"more than 64 KiB", [&] { fs::copy_file(large, file_); }, "larger than 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(file_.parent_path());
    // Clears the previous case's object. remove takes away a link itself, not its target.
    fs::remove(file_);
    c.make();
    // Loading runs on another thread, so a blocking open shows as a timeout instead of hanging the
    // test.
    auto loading = std::async(std::launch::async, [this] { return load(); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "loading waits";
      // A writer releases the reader, so that the test can end.
      const int writer = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    // get waits for the load, which has finished by now or was released just above.
    expectDefaults(loading.get());
    ASSERT_EQ(reports_.size(), 1U);
    EXPECT_NE(reports_[0].find(file_.string() + " cannot be read as settings"), std::string::npos)
        << reports_[0];
    EXPECT_NE(reports_[0].find(c.says), std::string::npos) << reports_[0];

    // Nor is it written through, or written over: the user mends it.
    auto setting = std::async(std::launch::async, [this] {
      // setSetting returns a refusal or throws platform::Error; both become a string here, and
      // "written" would fail the check below.
      try {
        (void)settings::setSetting(file_, "mp3.quality", "cbr-320");
        return std::string("written");
      } catch (const platform::Error& error) {
        return error.description();
      }
    });
    if (setting.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "setting waits";
      const int writer = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_NE(setting.get().find("mend or remove it: nothing was changed"), std::string::npos);
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  // The last case leaves the large copy at file_, so its unchanged size shows setting neither
  // truncated nor rewrote it.
  EXPECT_EQ(fs::file_size(large), fs::file_size(file_)) << "the large file is left as it was";
}

TEST_F(SettingsFile, WritingKeepsCommentsUnknownKeysAndTheRest) {
  fs::create_directories(file_.parent_path());
  const std::string mine =
      "# my settings\n"
      "[mp3]\n"
      "# smaller files for the car\n"
      "quality=vbr-6\n"
      "quality[de]=vbr-6\n"
      "\n"
      "[video]\n"
      "codec=x264\n";
  writeText(file_, mine);
  // No refusal means the value was written. The second call adds a group the file did not have.
  ASSERT_FALSE(settings::setSetting(file_, "mp3.quality", "cbr-320"));
  ASSERT_FALSE(settings::setSetting(file_, "aac.bitrate", "256"));
  const std::string written = readText(file_);
  // The comment above quality stays directly above its new value, the translated key and the
  // unknown group are untouched, and the new group is added.
  for (const char* kept :
       {"# my settings\n", "# smaller files for the car\nquality=cbr-320\n", "quality[de]=vbr-6\n",
        "[video]\ncodec=x264\n", "[aac]\nbitrate=256\n"}) {
    EXPECT_NE(written.find(kept), std::string::npos) << kept << " in\n" << written;
  }
  const settings::Settings loaded = load();
  EXPECT_EQ(loaded.value("mp3.quality"), "cbr-320");
  EXPECT_EQ(loaded.value("aac.bitrate"), "256");
  // Keys and groups kept but not owned give no reports when loaded back.
  EXPECT_TRUE(reports_.empty());
}

TEST_F(SettingsFile, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    const char* key;
    const char* value;
    const char* says;
  };
  const Case cases[] = {
      {"unknown key", "mp3.bitrate", "320", "is not a setting: the settings are wav.bits"},
      {"bad value", "mp3.quality", "cbr-999", "it takes vbr-0"},
      {"no key at all", "", "1", "is not a setting"},
      {"folder before its folder", "output.location", "folder", "output.folder is not set"},
  };
  // Each refusal is returned before anything is written, so the file is never created, even for an
  // empty key.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> refusal = settings::setSetting(file_, c.key, c.value);
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find(c.says), std::string::npos) << *refusal;
    EXPECT_FALSE(fs::exists(file_));
  }
  // A folder named first lets "folder" follow; it cannot then be taken away.
  ASSERT_FALSE(settings::setSetting(file_, "output.folder", "/srv/out"));
  ASSERT_FALSE(settings::setSetting(file_, "output.location", "folder"));
  const std::string before = readText(file_);
  EXPECT_TRUE(settings::setSetting(file_, "output.folder", ""));
  EXPECT_EQ(readText(file_), before);
}

TEST_F(SettingsFile, ABrokenFileIsNeverOverwritten) {
  fs::create_directories(file_.parent_path());
  writeText(file_, "garbage\n");
  try {
    (void)settings::setSetting(file_, "mp3.quality", "cbr-320");
    ADD_FAILURE() << "wrote over a broken file";
  } catch (const platform::Error& error) {
    EXPECT_NE(error.description().find("mend or remove it"), std::string::npos)
        << error.description();
  }
  EXPECT_EQ(readText(file_), "garbage\n");
}

TEST_F(SettingsFile, WritesAreAtomicAndPrivate) {
  // A new file is created owner-only (0600) in a created folder that is owner-only (0700).
  ASSERT_FALSE(settings::setSetting(file_, "mp3.quality", "cbr-320"));
  EXPECT_EQ(test_support::permissions(file_), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(test_support::permissions(file_.parent_path()), fs::perms::owner_all);

  // A mode the user chose is kept; the file is replaced (a new inode), never rewritten in place.
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  struct stat before {};
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);
  ASSERT_FALSE(settings::setSetting(file_, "aac.bitrate", "128"));
  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  // The inode differs while the chosen 0640 mode carries over to the replacement.
  EXPECT_EQ(after.st_mode & 07777U, 0640U);
  EXPECT_EQ(test_support::names(file_.parent_path()), std::set<std::string>{"settings.ini"})
      << "no temporary file left";

  // Readers meanwhile see one whole file or the other, never a part, and two writers in turn
  // lose neither's change.
  std::atomic<bool> writing = true;
  // aac.bitrate was written before this thread starts, so any read that is partial or empty lacks
  // its line and fails.
  std::thread reader([&] {
    while (writing) {
      const std::string text = readText(file_);
      EXPECT_NE(text.find("[aac]\nbitrate="), std::string::npos) << text;
    }
  });
  std::thread other([&] {
    for (int round = 0; round < 50; ++round) {
      // round % 11 cycles ogg.quality through 0 to 10, all accepted values.
      EXPECT_FALSE(settings::setSetting(file_, "ogg.quality", std::to_string(round % 11)));
    }
  });
  for (int round = 0; round < 50; ++round) {
    EXPECT_FALSE(settings::setSetting(file_, "jobs.parallel", std::to_string(round + 1)));
  }
  other.join();
  // The reader stops only after both writers have finished.
  writing = false;
  reader.join();
  const settings::Settings loaded = load();
  // The main loop last wrote 50 and the other thread 49 % 11 = 5, and aac.bitrate is still 128: no
  // write replaced the file from a stale copy that lacked another's change.
  EXPECT_EQ(loaded.value("jobs.parallel"), "50");
  EXPECT_EQ(loaded.value("ogg.quality"), std::to_string(49 % 11));
  EXPECT_EQ(loaded.value("aac.bitrate"), "128");
}

TEST_F(SettingsFile, ALinkedFileStaysLinked) {
  const fs::path kept = directory_ / "dotfiles" / "tonebrook.ini";
  fs::create_directories(kept.parent_path());
  fs::create_directories(file_.parent_path());
  writeText(kept, "[mp3]\nquality=vbr-4\n");
  fs::create_symlink(kept, file_);
  // Writing goes through the link into its target, leaving the link itself in place.
  ASSERT_FALSE(settings::setSetting(file_, "aac.bitrate", "128"));
  EXPECT_TRUE(fs::is_symlink(file_));
  // The new group is appended after a blank line, below the target's existing text.
  EXPECT_EQ(readText(kept), "[mp3]\nquality=vbr-4\n\n[aac]\nbitrate=128\n");
}

TEST_F(SettingsFile, TheShownFormReadsBackAsTheSameSettings) {
  settings::Settings chosen;
  chosen.assign("mp3.quality", "cbr-192");
  chosen.assign("output.location", "folder");
  // A space inside a path and a leading space in a name must survive the file's form unchanged.
  chosen.assign("output.folder", "/srv/my music");
  chosen.assign("output.subfolder", " leading space");
  chosen.assign("originals.after", "trash");
  fs::create_directories(file_.parent_path());
  const std::string text = settings::settingsText(chosen);
  writeText(file_, text);
  const settings::Settings loaded = load();
  EXPECT_TRUE(reports_.empty());
  for (const settings::Key& key : settings::keys()) {
    EXPECT_EQ(loaded.value(key.dotted()), chosen.value(key.dotted())) << key.dotted();
    // The text holds each key's group line and a "# " comment with the key's description.
    EXPECT_NE(text.find("[" + key.group + "]"), std::string::npos);
    EXPECT_NE(text.find("# " + key.described()), std::string::npos) << key.dotted();
  }
}

TEST(SettingsPath, FollowsXdgConfigHomeThenHome) {
  struct Case {
    const char* name;
    const char* configHome;  // nullptr: unset
    fs::path expected;
  };
  // An absolute XDG_CONFIG_HOME is used as the base; a relative one is treated like an unset one,
  // falling back to HOME/.config.
  const Case cases[] = {
      {"absolute", "/cfg", "/cfg/tonebrook/settings.ini"},
      {"relative is ignored", "cfg", "/home/someone/.config/tonebrook/settings.ini"},
      {"unset", nullptr, "/home/someone/.config/tonebrook/settings.ini"},
  };
  const char* home = std::getenv("HOME");
  const std::string savedHome = home != nullptr ? home : "";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The optional keeps an unset variable apart from an empty one, so the variable can be restored
  // exactly as it was.
  const std::optional<std::string> savedConfig =
      config != nullptr ? std::optional<std::string>(config) : std::nullopt;
  ::setenv("HOME", "/home/someone", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.configHome != nullptr) {
      ::setenv("XDG_CONFIG_HOME", c.configHome, 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(settings::settingsPath(), c.expected);
  }
  ::setenv("HOME", savedHome.c_str(), 1);
  if (savedConfig) {
    ::setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
