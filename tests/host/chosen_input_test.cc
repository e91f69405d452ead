// What the converter converts is what the user chose, judged file by file, with real files and
// real ffmpeg, the host's own answering and conversion in this process. The other account of a
// shared folder is played by this same process: it swaps files in a sticky 1777 folder the way
// another user could, after the request was accepted.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "converter/answering.h"
#include "converter/conversion.h"
#include "converter/request_board.h"
#include "exchange/record_files.h"
#include "exchange/records.h"
#include "platform/core/run_tool.h"
#include "platform/linux/bookmark.h"
#include "support/temp_directory.h"
#include "support/test_support.h"
#include "tests/host/wav.h"

namespace {

namespace fs = std::filesystem;
using FinderConversion::Acknowledgement;
using FinderConversion::Input;
using FinderConversion::Request;
using platform::Url;

// With a bookmark made at selection (as the provider makes one), or without.
enum class Marked { bookmark, none };

class ChosenInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host::ffmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    fs::create_directories(shared_);
    fs::permissions(shared_, fs::perms::all | fs::perms::sticky_bit);
  }

  static Input inputOf(const fs::path& path, Marked marked) {
    Input input{Url::fromFilePath(path), std::nullopt};
    if (marked == Marked::bookmark) input.bookmark = platform::makeBookmark(input.url);
    return input;
  }

  // accept queues `inputs` and answers the request as the host does; the accepted request, or
  // nullopt when it was refused.
  std::optional<host::AcceptedRequest> accept(const std::vector<Input>& inputs,
                                              std::string format = "flac") {
    request_ = Request{};
    request_.format = std::move(format);
    request_.inputs = inputs;
    FinderConversion::enqueue(request_, root_);
    const std::string name = FinderConversion::fileName(request_.id);
    const fs::path taken = FinderConversion::requests(root_) / host::takenName(name);
    fs::rename(FinderConversion::requests(root_) / name, taken);
    return host::answerRequest(root_, {taken, name, std::nullopt});
  }

  // convertAll runs every job to its end; how the request ended.
  host::RequestOutcome convertAll(host::AcceptedRequest& accepted) {
    std::optional<host::RequestOutcome> told;
    const host::OutcomeHandler hear = [&](const host::RequestOutcome& outcome) { told = outcome; };
    while (!host::convertNext(accepted, std::chrono::seconds(60), hear)) {
    }
    return told.value_or(host::RequestOutcome{});
  }

  Acknowledgement answer() const {
    return FinderConversion::read<Acknowledgement>(FinderConversion::acknowledgements(root_) /
                                                   FinderConversion::fileName(request_.id));
  }
  std::vector<std::string> states() const {
    const Acknowledgement ack = answer();
    std::vector<std::string> found;
    for (const platform::Uuid& job : ack.jobs) found.push_back(ack.states.at(job.text()));
    return found;
  }

  test_support::TempDirectory temporary_{"host-chosen"};
  fs::path directory_ = temporary_.path();
  fs::path root_ = directory_ / "state";
  fs::path shared_ = directory_ / "shared";  // a folder every account may write to
  Request request_;
};

// Found: another account owning "pub.wav" in a shared folder replaced it, once the call was
// answered, with a link to the user's 0600 "secret.wav" in a 0700 folder (or to /etc/shadow);
// the converter followed the link and wrote "pub.mp3" 0644 with the secret in it. Now the job
// fails and nothing is written, with a bookmark (its device and inode) or without one (what the
// host saw when it answered).
TEST_F(ChosenInputTest, AFileSwappedAfterAcceptanceIsNotConverted) {
  const fs::path privateFolder = directory_ / "private";
  fs::create_directories(privateFolder);
  host_test::writeSilentWav(privateFolder / "secret.wav");
  fs::permissions(privateFolder / "secret.wav", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(privateFolder, fs::perms::owner_all);
  const fs::path pub = shared_ / "pub.wav";
  const struct {
    const char* name;
    fs::path linkTo;  // empty: another regular file takes the name
    Marked marked;
  } cases[] = {
      {"a link to a private file, bookmarked", privateFolder / "secret.wav", Marked::bookmark},
      {"a link to a private file, no bookmark", privateFolder / "secret.wav", Marked::none},
      {"a link to /etc/shadow", "/etc/shadow", Marked::none},
      {"another file under its name, bookmarked", {}, Marked::bookmark},
      {"another file under its name, no bookmark", {}, Marked::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pub);
    host_test::writeSilentWav(pub);
    std::optional<host::AcceptedRequest> accepted = accept({inputOf(pub, c.marked)});
    ASSERT_TRUE(accepted);
    EXPECT_EQ(states(), std::vector<std::string>{"queued"});

    // The other account's move, renamed over its own file (a new file while the old one still
    // holds its inode, as a program saving it would).
    const fs::path swap = shared_ / ".swap";
    if (c.linkTo.empty()) {
      host_test::writeSilentWav(swap);
    } else {
      fs::create_symlink(c.linkTo, swap);
    }
    fs::rename(swap, pub);
    const host::RequestOutcome outcome = convertAll(*accepted);

    EXPECT_EQ(states(), std::vector<std::string>{"failed"});
    EXPECT_EQ(outcome.failures,
              (std::vector<host::FailedFile>{{"pub.wav", "changed after it was chosen"}}));
    EXPECT_TRUE(answer().outputs.empty());
    EXPECT_EQ(test_support::names(shared_), std::set<std::string>{"pub.wav"}) << "nothing written";
  }
}

// The same move made by a second local account (made here, where this process may make one):
// it owns "pub.wav" in the shared folder and, once the call is answered, puts a link to the
// user's private file in its place. Nothing is converted, nothing written for it to read.
TEST_F(ChosenInputTest, AnotherAccountsSwapIsNotConverted) {
  constexpr const char* kUseradd = "/usr/sbin/useradd";
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0 || !fs::exists(kUseradd) || !fs::exists(kSetpriv)) {
    GTEST_SKIP() << "no second account can be made here (it takes root, useradd and setpriv)";
  }
  const std::string account = "tonebrook-other";
  // 9: the account is there already, from an earlier run.
  ASSERT_TRUE(platform::runTool(
      {kUseradd, "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", account}, {0, 9}));
  const passwd* other = ::getpwnam(account.c_str());
  ASSERT_NE(other, nullptr);
  // The other account reaches the shared folder, never the user's private one.
  fs::permissions(directory_,
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path privateFolder = directory_ / "private";
  fs::create_directories(privateFolder);
  host_test::writeSilentWav(privateFolder / "secret.wav");
  fs::permissions(privateFolder / "secret.wav", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(privateFolder, fs::perms::owner_all);
  const fs::path pub = shared_ / "pub.wav";
  host_test::writeSilentWav(pub);
  ASSERT_EQ(::chown(pub.c_str(), other->pw_uid, other->pw_gid), 0);

  std::optional<host::AcceptedRequest> accepted = accept({inputOf(pub, Marked::bookmark)});
  ASSERT_TRUE(accepted);
  const fs::path swap = shared_ / ".swap";
  ASSERT_TRUE(
      platform::runTool({kSetpriv, "--reuid=" + std::to_string(other->pw_uid),
                         "--regid=" + std::to_string(other->pw_gid), "--clear-groups", "/bin/sh",
                         "-c", "ln -s \"$1\" \"$2\" && mv -f \"$2\" \"$3\"", "sh",
                         (privateFolder / "secret.wav").string(), swap.string(), pub.string()},
                        {0}));
  ASSERT_TRUE(fs::is_symlink(pub)) << "the other account's link is in place";
  const host::RequestOutcome outcome = convertAll(*accepted);

  EXPECT_EQ(outcome.failures,
            (std::vector<host::FailedFile>{{"pub.wav", "changed after it was chosen"}}));
  EXPECT_EQ(test_support::names(shared_), std::set<std::string>{"pub.wav"}) << "nothing written";
}

// A link the user chose (into a music library) converts as before, bookmarked or not; so does a
// file chosen through a link to its folder.
TEST_F(ChosenInputTest, ALinkTheUserChoseStillConverts) {
  const fs::path library = directory_ / "library";
  fs::create_directories(library);
  host_test::writeSilentWav(library / "song.wav");
  fs::create_symlink(library / "song.wav", shared_ / "song.wav");
  fs::create_directory_symlink(library, directory_ / "albums");
  const struct {
    const char* name;
    fs::path chosen;
    Marked marked;
    fs::path output;
  } cases[] = {
      {"the link, bookmarked", shared_ / "song.wav", Marked::bookmark, shared_ / "song.flac"},
      {"the link, no bookmark", shared_ / "song.wav", Marked::none, shared_ / "song.flac"},
      {"through a linked folder", directory_ / "albums" / "song.wav", Marked::bookmark,
       library / "song.flac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<host::AcceptedRequest> accepted = accept({inputOf(c.chosen, c.marked)});
    ASSERT_TRUE(accepted);
    const host::RequestOutcome outcome = convertAll(*accepted);
    EXPECT_EQ(states(), std::vector<std::string>{"done"});
    EXPECT_EQ(outcome.converted, 1u);
    ASSERT_EQ(answer().outputs.size(), 1u);
    EXPECT_EQ(fs::canonical(answer().outputs.front().filePath()->parent_path()) /
                  answer().outputs.front().filePath()->filename(),
              fs::canonical(c.output.parent_path()) / c.output.filename());
    // The next case converts afresh: an output already there is left as it is (existing=skip).
    fs::remove(*answer().outputs.front().filePath());
  }
}

// Found: a 0600 "private.wav" gave a 0644 "private.mp3", whatever the umask. Now an output
// gets its input's read and write bits, narrowed by the converter's umask, never more.
TEST_F(ChosenInputTest, AnOutputIsNoMoreOpenThanItsInput) {
  const struct {
    const char* name;
    fs::perms input;
    mode_t umask;
    fs::perms output;
  } cases[] = {
      {"private", fs::perms(0600), 022, fs::perms(0600)},
      {"group-readable", fs::perms(0640), 022, fs::perms(0640)},
      {"public, a strict umask", fs::perms(0644), 077, fs::perms(0600)},
      {"executable bits are not carried", fs::perms(0755), 022, fs::perms(0644)},
      {"group-writable, umask keeps it", fs::perms(0664), 002, fs::perms(0664)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = directory_ / (std::string(c.name) + ".wav");
    host_test::writeSilentWav(input);
    fs::permissions(input, c.input);
    const mode_t before = ::umask(c.umask);
    std::optional<host::AcceptedRequest> accepted =
        accept({inputOf(input, Marked::bookmark)}, "mp3");
    ASSERT_TRUE(accepted);
    convertAll(*accepted);
    ::umask(before);
    ASSERT_EQ(answer().outputs.size(), 1u);
    const fs::path output = *answer().outputs.front().filePath();
    EXPECT_EQ(fs::status(output).permissions(), c.output);
  }
}

// Found: sixteen files and one folder, or a good file and a dangling link, were refused as a
// whole with "Tonebrook cannot read “06-dir.wav”." and nothing converted. Now each input that
// cannot be converted fails its own job with its reason, the rest converts, and the same file
// chosen again (under another spelling, or its bookmark) is converted once.
TEST_F(ChosenInputTest, EachFileIsJudgedOnItsOwn) {
  const fs::path music = directory_ / "Music";
  fs::create_directories(music);
  host_test::writeSilentWav(music / "01-good.wav");
  fs::create_directory(music / "06-dir.wav");
  fs::create_symlink(music / "nowhere.wav", music / "dangling.wav");
  test_support::makeFifo(music / "pipe.wav");
  const std::string tooLong(300, 'x');
  const std::vector<Input> inputs = {
      inputOf(music / "01-good.wav", Marked::bookmark),
      inputOf(music / "06-dir.wav", Marked::none),
      inputOf(music / "dangling.wav", Marked::none),
      inputOf(music / "gone.wav", Marked::none),
      inputOf(music / "pipe.wav", Marked::none),
      inputOf(music / (tooLong + ".wav"), Marked::none),
      inputOf(music / ".." / "Music" / "01-good.wav", Marked::none),
      {Url::fromFilePath(music / "01-good.wav"),
       platform::makeBookmark(Url::fromFilePath(music / "01-good.wav"))},
  };
  std::optional<host::AcceptedRequest> accepted = accept(inputs);
  ASSERT_TRUE(accepted);
  const std::vector<std::string> atOnce = {"queued", "failed", "failed",  "failed",
                                           "failed", "failed", "skipped", "skipped"};
  EXPECT_EQ(states(), atOnce) << "judged when the request is answered";
  EXPECT_FALSE(answer().terminal);

  const host::RequestOutcome outcome = convertAll(*accepted);

  std::vector<std::string> ended = atOnce;
  ended.front() = "done";
  EXPECT_EQ(states(), ended);
  EXPECT_TRUE(answer().terminal);
  EXPECT_EQ(outcome.converted, 1u);
  EXPECT_EQ(outcome.failures, (std::vector<host::FailedFile>{
                                  {"06-dir.wav", "it is a folder"},
                                  {"dangling.wav", "it is a link to nothing"},
                                  {"gone.wav", "the file is no longer there"},
                                  {"pipe.wav", "it is not an ordinary file"},
                                  {tooLong + ".wav", "its location is too long to open"},
                              }));
  EXPECT_EQ(answer().outputs, std::vector<Url>{Url::fromFilePath(music / "01-good.flac")});
  std::set<std::string> outputs;
  for (const std::string& name : test_support::names(music)) {
    if (name.ends_with(".flac")) outputs.insert(name);
  }
  EXPECT_EQ(outputs, std::set<std::string>{"01-good.flac"}) << "converted once";
}

// Only a request none of whose inputs can be converted is refused as a whole, and the refusal
// is terminal: nothing more will happen to it. One input keeps the sentence that names it.
TEST_F(ChosenInputTest, ARequestIsRefusedOnlyWhenNothingInItCanBeConverted) {
  fs::create_directory(shared_ / "06-dir.wav");
  const struct {
    const char* name;
    std::vector<Input> inputs;
    const char* sentence;
  } cases[] = {
      {"one folder",
       {inputOf(shared_ / "06-dir.wav", Marked::none)},
       "Tonebrook cannot read \u201c06-dir.wav\u201d."},
      {"a folder and a file that is gone",
       {inputOf(shared_ / "06-dir.wav", Marked::none), inputOf(shared_ / "gone.wav", Marked::none)},
       "Tonebrook cannot read any of the 2 chosen files."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(accept(c.inputs));
    const Acknowledgement refusal = answer();
    EXPECT_FALSE(refusal.accepted);
    EXPECT_EQ(refusal.message, c.sentence);
    EXPECT_TRUE(refusal.terminal);
  }
}

}  // namespace
