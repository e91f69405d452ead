// Output folders another account controls, with a real second account (made with useradd when
// the tests run as root, as CI does), real folders and links, and the real ffmpeg: nothing is
// made where that account could swap or read it.
#include "converter/output_folder.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "converter/engine.h"
#include "converter/request_choices.h"
#include "platform/core/run_tool.h"
#include "support/temp_directory.h"
#include "support/test_support.h"
#include "tests/host/media_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kOtherAccount = "tonebrook-other";

// otherAccount: the second account's user and group ids, made the first time.
std::optional<std::pair<uid_t, gid_t>> otherAccount() {
  if (::getpwnam(kOtherAccount) == nullptr &&
      !platform::runTool({"useradd", "--system", "--user-group", "--no-create-home", "--shell",
                          "/usr/sbin/nologin", kOtherAccount},
                         {0})) {
    return std::nullopt;
  }
  const passwd* entry = ::getpwnam(kOtherAccount);
  if (entry == nullptr) return std::nullopt;
  return std::pair{entry->pw_uid, entry->pw_gid};
}

class OutputFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a second account is made with useradd, as root only";
    if (!host_test::mediaToolsAvailable()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const auto other = otherAccount();
    ASSERT_TRUE(other) << "useradd could not make " << kOtherAccount;
    std::tie(otherUid_, otherGid_) = *other;
  }

  // folder: a folder `path` of `owner` with `mode` (permissions, sticky and setgid bits).
  fs::path folder(const fs::path& path, uid_t owner, gid_t group, mode_t mode) {
    fs::create_directories(path);
    EXPECT_EQ(::chown(path.c_str(), owner, group), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  fs::path tone(const fs::path& path, mode_t mode = 0644) {
    EXPECT_TRUE(host_test::makeMedia(
        {"-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "pcm_s16le", path.string()}));
    ::chmod(path.c_str(), mode);
    return path;
  }

  // convert runs one job to MP3 through the engine, as the host does.
  host::JobEnd convert(const fs::path& input, host::OutputFolder to = {}) {
    platform::RunLoop loop;
    std::optional<host::JobEnd> end;
    host::Engine engine(loop, 1, 60s, [&](const host::JobEnd& ended) {
      end = ended;
      loop.stop();
    });
    const platform::Uuid id = platform::Uuid::random();
    host::JobOrder order{id, platform::Uuid::random(), input, *host::outputFormatFor("mp3", {})};
    order.folder = std::move(to);
    engine.submit(order);
    const auto deadline = platform::RunLoop::now() + platform::Seconds(60);
    while (!end && platform::RunLoop::now() < deadline) {
      loop.runUntil(platform::RunLoop::now() + platform::Seconds(1));
    }
    if (!end) {
      ADD_FAILURE() << "the job did not end";
      return {};
    }
    if (end->output) {
      host::dropHiddenNameIn(end->output->parent_path(), "mp3", order.job.text());
    }
    return *end;
  }

  // readableByOther: the second account can read `file`, tried as that account.
  bool readableByOther(const fs::path& file) {
    return platform::runTool(
        {"runuser", "-u", kOtherAccount, "--", "head", "-c", "1", file.string()}, {0});
  }

  test_support::TempDirectory temporary_{"output-folder"};
  fs::path directory_ = temporary_.path();
  uid_t otherUid_ = 0;
  gid_t otherGid_ = 0;
};

// 1. A folder the other account owns or can change is refused, per file, with the reason; the
// original stays and nothing is made there, however the folder was reached.
TEST_F(OutputFolderTest, AFolderAnotherAccountControlsIsRefused) {
  const fs::path shared = folder(directory_ / "shared", 0, 0, 01777);
  const fs::path theirs = folder(directory_ / "theirs", otherUid_, otherGid_, 0777);
  const fs::path open = folder(directory_ / "open", 0, 0, 0777);
  // "Converted" planted beside the input, in the sticky shared folder, as a link to its folder.
  const fs::path planted = shared / "Converted";
  fs::create_directory_symlink(theirs, planted);
  ASSERT_EQ(::lchown(planted.c_str(), otherUid_, otherGid_), 0);
  const struct {
    const char* name;
    fs::path input;
    host::OutputFolder to;
    std::string_view reason;
  } cases[] = {
      {"the chosen folder is theirs",
       tone(directory_ / "a.wav"),
       {theirs, true},
       host::kFolderOfAnotherAccountReason},
      {"the subfolder is their link",
       tone(shared / "b.wav"),
       {planted, true},
       host::kFolderOfAnotherAccountReason},
      {"beside the input, in a folder anyone changes",
       tone(open / "c.wav"),
       {},
       host::kFolderOpenToOthersReason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const host::JobEnd end = convert(c.input, c.to);
    EXPECT_EQ(end.state, host::JobState::failed);
    EXPECT_EQ(end.failure, c.reason);
    EXPECT_TRUE(fs::exists(c.input));
  }
  EXPECT_TRUE(test_support::names(theirs).empty());
  EXPECT_EQ(test_support::names(open), std::set<std::string>{"c.wav"});
}

// 2. In a sticky shared folder (the other account can add names, never change ours), the output
// is made beside the input; a name the other account took first is left to it.
TEST_F(OutputFolderTest, InAStickySharedFolderTheirNamesAreLeftAlone) {
  const fs::path shared = folder(directory_ / "shared", 0, 0, 01777);
  const fs::path input = tone(shared / "take.wav");
  const fs::path bait = folder(directory_ / "bait", otherUid_, otherGid_, 0755) / "theirs.mp3";
  test_support::writeText(bait, "their file\n");
  fs::create_symlink(bait, shared / "take.mp3");
  ASSERT_EQ(::lchown((shared / "take.mp3").c_str(), otherUid_, otherGid_), 0);
  const host::JobEnd end = convert(input);
  ASSERT_EQ(end.state, host::JobState::done) << end.failure;
  EXPECT_EQ(end.output, shared / "take 2.mp3");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(shared / "take 2.mp3")));
  EXPECT_EQ(test_support::readText(bait), "their file\n");
}

// 3. An output is never more readable than its input: a setgid folder gives the output its own
// group, a default access list its own entries; the other account reads neither output.
TEST_F(OutputFolderTest, AnOutputIsNeverMoreReadableThanItsInput) {
  const fs::path input = tone(folder(directory_ / "private", 0, 0, 0755) / "diary.wav", 0640);
  ASSERT_FALSE(readableByOther(input));
  const fs::path setgid = folder(directory_ / "group", 0, otherGid_, 02775);
  const fs::path listed = folder(directory_ / "listed", 0, 0, 0755);
  // A default access list that lets the other account read what is made in the folder.
  const auto le16 = [](std::uint16_t value) {
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8)};
  };
  const auto le32 = [](std::uint32_t value) {
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8),
                       static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  };
  const auto entry = [&](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
    return le16(tag) + le16(permissions) + le32(id);
  };
  const std::string list = le32(2) + entry(0x01, 7, ~0U) + entry(0x02, 4, otherUid_) +
                           entry(0x04, 5, ~0U) + entry(0x10, 5, ~0U) + entry(0x20, 5, ~0U);
  const bool listsWork =
      ::setxattr(listed.c_str(), "system.posix_acl_default", list.data(), list.size(), 0) == 0;
  for (const fs::path& to : {setgid, listed}) {
    SCOPED_TRACE(to.filename().string());
    if (to == listed && !listsWork) {
      std::cout << "access lists are not kept here: that case is skipped\n";
      continue;
    }
    const host::JobEnd end = convert(input, {to, false});
    ASSERT_EQ(end.state, host::JobState::done) << end.failure;
    ASSERT_TRUE(end.output);
    struct stat made {};
    ASSERT_EQ(::stat(end.output->c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777U & ~0640U, 0U) << std::oct << made.st_mode;
    EXPECT_FALSE(readableByOther(*end.output));
  }
}

// 4. Run by an ordinary account, a read-only input converts: the output is written and checked
// while only its owner may, and is read-only like its input once complete. It used to fail as
// "its folder cannot be written to": ffmpeg could not open the output it was given.
TEST_F(OutputFolderTest, AReadOnlyInputConvertsForAnOrdinaryAccount) {
  const fs::path theirs = folder(directory_ / "theirs", otherUid_, otherGid_, 0755);
  const fs::path input = tone(theirs / "sealed.wav", 0444);
  ASSERT_EQ(::chown(input.c_str(), otherUid_, otherGid_), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The engine as that account would run it; the verdict is the exit status.
    if (::setgroups(0, nullptr) != 0 || ::setgid(otherGid_) != 0 || ::setuid(otherUid_) != 0) {
      ::_exit(2);
    }
    const host::JobEnd end = convert(input);
    ::_exit(end.state == host::JobState::done && end.output == theirs / "sealed.mp3" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat made {};
  ASSERT_EQ(::stat((theirs / "sealed.mp3").c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, otherUid_);
  EXPECT_EQ(made.st_mode & 0777U, 0444U);
}

}  // namespace
