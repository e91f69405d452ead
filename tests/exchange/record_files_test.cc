// Record files, prepare, sameFile and the request queue on real directories.
#include "exchange/record_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace test_support {
namespace {

using namespace FinderConversion;

// The sentence for a record that is too large or is not a regular file.
const std::string kInvalid = "The add-on record is invalid or too large.";

// stringDocument: a JSON document that is one string, exactly `size` bytes long.
std::string stringDocument(std::size_t size) {
  // Two quotes plus size - 2 letters: stringDocument(2'000'000) is 2,000,000 bytes and decodes to
  // 1,999,998 characters; a size below 2 would make the subtraction wrap.
  return "\"" + std::string(size - 2, 'x') + "\"";
}

// Version 1, a random id, format "mp3" and count copies of one local input without a bookmark; a
// count of 17 goes past what validate allows.
Request validRequest(std::size_t count = 1) {
  return Request{
      1, Uuid::random(), "mp3",
      std::vector<Input>(count, Input{Url::parse("file:///a.wav").value(), std::nullopt})};
}

TEST(RecordFilesTest, WriteAndReadBack) {
  TempDirectory dir;
  // A string record is stored as a JSON string document.
  write(std::string_view("Only local files are supported."), dir / "provider-error.json");
  EXPECT_EQ(readText(dir / "provider-error.json"), "\"Only local files are supported.\"");
  EXPECT_EQ(read<std::string>(dir / "provider-error.json"), "Only local files are supported.");

  const Request request = validRequest();
  write(request, dir / "request.json");
  EXPECT_EQ(read<Request>(dir / "request.json"), request);
  // Writing again replaces the file, and no temporary names are left in the directory.
  write(validRequest(2), dir / "request.json");  // replaced whole
  EXPECT_EQ(read<Request>(dir / "request.json").inputs.size(), 2u);
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"provider-error.json", "request.json"}));

  // write does not create a missing parent directory.
  EXPECT_ERRNO(write(request, dir / "missing" / "request.json"), ENOENT);
}

TEST(RecordFilesTest, SizeLimitIsTwoMillionBytes) {
  TempDirectory dir;
  // Exactly 2,000,000 bytes is accepted, and one byte more is refused.
  writeText(dir / "limit.json", stringDocument(2'000'000));
  EXPECT_EQ(read<std::string>(dir / "limit.json").size(), 1'999'998u);
  writeText(dir / "over.json", stringDocument(2'000'001));
  EXPECT_FAILURE_SENTENCE(read<std::string>(dir / "over.json"), kInvalid);
  // The size is checked before parsing, so content that is not JSON at all still gets kInvalid
  // rather than a JSON error.
  writeText(dir / "over.txt", std::string(2'000'001, '{'));  // refused before decoding
  EXPECT_FAILURE_SENTENCE(read<std::string>(dir / "over.txt"), kInvalid);
}

TEST(RecordFilesTest, WhatIsNotARecordFile) {
  TempDirectory dir;
  write(std::string_view("small and valid"), dir / "valid.json");
  std::filesystem::create_symlink(dir / "valid.json", dir / "link.json");
  makeFifo(dir / "fifo.json");
  writeText(dir / "empty.json", "");
  writeText(dir / "broken.json", "{\"version\":");
  std::filesystem::create_directory(dir / "directory.json");

  // A link, even to a valid record, and a FIFO are both refused with kInvalid; reading the FIFO
  // must not block.
  EXPECT_FAILURE_SENTENCE(read<std::string>(dir / "link.json"), kInvalid);
  EXPECT_FAILURE_SENTENCE(read<std::string>(dir / "fifo.json"), kInvalid);  // and no hang
  // A missing file and a directory give errno errors; empty, truncated or wrongly shaped documents
  // give JSON-domain errors, and valid.json holds a string, so decoding it as a Receipt fails.
  EXPECT_ERRNO(read<std::string>(dir / "missing.json"), ENOENT);
  EXPECT_ERRNO(read<std::string>(dir / "directory.json"), EISDIR);
  EXPECT_ERROR_DOMAIN(read<std::string>(dir / "empty.json"), platform::kJsonDomain);
  EXPECT_ERROR_DOMAIN(read<Receipt>(dir / "broken.json"), platform::kJsonDomain);
  EXPECT_ERROR_DOMAIN(read<Receipt>(dir / "valid.json"), platform::kJsonDomain);
}

TEST(RecordFilesTest, TryReadGivesNothingForWhatReadRefuses) {
  TempDirectory dir;
  const Request request = validRequest();
  write(request, dir / "valid.json");
  std::filesystem::create_symlink(dir / "valid.json", dir / "link.json");
  makeFifo(dir / "fifo.json");
  writeText(dir / "over.json", stringDocument(2'000'001));
  // The first 20 bytes of the encoding form a truncated document.
  writeText(dir / "partial.json", encode(request).substr(0, 20));
  writeText(dir / "other.json", "\"a text, not a request\"");
  std::filesystem::create_directory(dir / "directory.json");

  // tryRead gives the value for a valid file and nullopt for each failure read reports, whether
  // errno, kInvalid or JSON.
  EXPECT_EQ(tryRead<Request>(dir / "valid.json"), request);
  for (const char* name : {"missing.json", "link.json", "fifo.json", "over.json", "partial.json",
                           "other.json", "directory.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tryRead<Request>(dir / name), std::nullopt);
  }
}

// The one clean-up of what killed writers leave, with its one age: the records named in the
// root and every ".json" record of the named queue, once older than a minute; nothing else.
TEST(StaleTemporaryFilesTest, OnlyTheNamedRecordsOlderThanAMinuteGo) {
  TempDirectory dir;
  const std::filesystem::path root = dir / "state";
  // A dot-prefixed UUID record name with .json; each case adds its own temporary suffix.
  const std::string record = ".0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9.json";
  // In each LeftFile, the first flag ages the file past the limit and the second says it must be
  // removed.
  const std::vector<LeftFile> cases = {
      {"an old named record", root / ".state.json.tmp-Ab12Cd", true, true},
      {"another old named record", root / ".error.json.tmp-Ab12Cd", true, true},
      {"an old queued record", root / "queue" / (record + ".tmp-Ab12Cd"), true, true},
      {"a young named record", root / ".state.json.tmp-Ef34Gh", false, false},
      {"a young queued record", root / "queue" / (record + ".tmp-Ef34Gh"), false, false},
      {"an old record not named", root / ".receipt.json.tmp-Ab12Cd", true, false},
      {"an old record of another queue", root / "other" / (record + ".tmp-Ab12Cd"), true, false},
      {"an old queued file that is no record", root / "queue" / ".notes.txt.tmp-Ab12Cd", true,
       false},
      {"not a temporary name", root / "queue" / (record + ".tmp-Ab12Cd.keep"), true, false},
  };
  leaveFiles(cases);
  // Only ".<name>.tmp-<suffix>" files for the given names and for ".json" records directly in the
  // named queue are removed; a further suffix, another queue or a queued non-.json file stays.
  removeStaleTemporaryFiles(root, {"state.json", "error.json"}, "queue");
  expectRemovedAsMeant(cases);
  EXPECT_EQ(kStaleTemporaryAge, std::chrono::minutes(1));
}

TEST(StaleTemporaryFilesTest, AMissingQueueIsNoErrorAndALinkedOneIsNeverFollowed) {
  TempDirectory dir;
  const std::filesystem::path root = dir / "state";
  std::filesystem::create_directories(root);
  const std::vector<LeftFile> elsewhere = {
      {"an old record beyond the link", dir / "elsewhere" / ".a.json.tmp-Ab12Cd", true, false}};
  leaveFiles(elsewhere);
  // With no queue directory there is nothing to clean and no error.
  EXPECT_NO_THROW(removeStaleTemporaryFiles(root, {"state.json"}, "queue"));
  std::filesystem::create_directory_symlink(dir / "elsewhere", root / "queue");
  // A symbolic link as the queue gives ELOOP instead of being followed, so the old file beyond it
  // survives.
  EXPECT_ERRNO(removeStaleTemporaryFiles(root, {"state.json"}, "queue"), ELOOP);
  expectRemovedAsMeant(elsewhere);
}

TEST(PrepareTest, CreatesPrivateParentsAndLeavesExistingOnes) {
  TempDirectory dir;
  std::filesystem::create_directory(dir / "open");
  std::filesystem::permissions(dir / "open", std::filesystem::perms(0755));
  // Each missing level is created owner-only, and the permissions of existing ancestors are left
  // as they are.
  prepare(dir / "open" / "a" / "b" / "c");
  for (const char* relative : {"open/a", "open/a/b", "open/a/b/c"}) {
    SCOPED_TRACE(relative);
    EXPECT_EQ(permissions(dir / relative), std::filesystem::perms::owner_all);
  }
  EXPECT_EQ(permissions(dir / "open"), std::filesystem::perms(0755));
  prepare(dir / "open");  // already there: fine, unchanged
  EXPECT_EQ(permissions(dir / "open"), std::filesystem::perms(0755));

  writeText(dir / "file", "x");
  // A regular file at the path gives EEXIST, even with a trailing slash.
  EXPECT_ERRNO(prepare(dir / "file"), EEXIST);
  // A trailing "/" asks for a directory all the same.
  EXPECT_ERRNO(prepare((dir / "file").native() + "/"), EEXIST);
}

// Compares device and inode: a symlink or a hard link counts as the same file, a copy with equal
// content does not, and a missing path on either side gives false rather than an error.
TEST(SameFileTest, DeviceAndInodeDecide) {
  TempDirectory dir;
  writeText(dir / "a", "same");
  writeText(dir / "copy", "same");
  std::filesystem::create_symlink(dir / "a", dir / "link");
  std::filesystem::create_hard_link(dir / "a", dir / "hard");
  struct Case {
    const char* first;
    const char* second;
    bool same;
  };
  const Case cases[] = {{"a", "a", true},
                        {"a", "link", true},
                        {"hard", "a", true},
                        {"a", "copy", false},
                        {"a", "missing", false},
                        {"missing", "a", false},
                        {"missing", "missing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.second);
    EXPECT_EQ(sameFile(dir / c.first, dir / c.second), c.same);
  }
}

TEST(EnqueueTest, WritesOneCompactFileNamedAfterTheId) {
  TempDirectory dir;
  const std::filesystem::path root = dir / "state";
  const Request request = validRequest(3);
  enqueue(request, root);
  const std::string name = request.id.text() + ".json";
  // 36 characters of UUID text plus the 5 of ".json".
  EXPECT_EQ(name.size(), 41u);
  EXPECT_EQ(fileName(request.id), name);
  // enqueue creates both the requests and acknowledgements directories owner-only and writes no
  // acknowledgement.
  EXPECT_EQ(names(requests(root)), std::set<std::string>{name});
  EXPECT_TRUE(names(acknowledgements(root)).empty());
  EXPECT_EQ(permissions(requests(root)), std::filesystem::perms::owner_all);
  EXPECT_EQ(permissions(acknowledgements(root)), std::filesystem::perms::owner_all);
  // The content is exactly encode(request), with no spaces or newlines.
  EXPECT_EQ(readText(requests(root) / name), encode(request));
  EXPECT_EQ(readText(requests(root) / name).find_first_of(" \n"), std::string::npos);

  enqueue(request, root);  // the same request again: still one file
  EXPECT_EQ(names(requests(root)), std::set<std::string>{name});
  EXPECT_EQ(read<Request>(requests(root) / name), request);
}

TEST(EnqueueTest, AnInvalidRequestCreatesNothing) {
  TempDirectory dir;
  Request remote = validRequest();
  // The "server" authority makes this file URL not local.
  remote.inputs[0].url = Url::parse("file://server/a.wav").value();
  // Validation runs before anything is created: 17 inputs give the selection sentence, a remote
  // URL gives the locality sentence, and the directory stays empty.
  EXPECT_FAILURE_SENTENCE(enqueue(validRequest(17), dir / "state"),
                          std::string(kSelectionSentence));
  EXPECT_FAILURE_SENTENCE(enqueue(remote, dir / "state"), std::string(kLocalitySentence));
  EXPECT_TRUE(names(dir.path()).empty());
}

TEST(EnqueueTest, QueueDirectoryInTheWayFailsWithTheFileSystemError) {
  TempDirectory dir;
  // A regular file named requests blocks the queue directory.
  writeText(dir / "requests", "not a directory");
  EXPECT_ERRNO(enqueue(validRequest(), dir.path()), EEXIST);
}

// A link in place of a queue directory would take the request or the answer outside the state
// root: it is refused with the file system's error and nothing is written where it leads.
TEST(EnqueueTest, ALinkInPlaceOfAQueueDirectoryIsNeverFollowed) {
  // Each queue directory is replaced by a link in turn.
  for (const std::string_view linked : {names::kRequests, names::kAcknowledgements}) {
    SCOPED_TRACE(linked);
    TempDirectory dir;
    const std::filesystem::path root = dir / "state";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "elsewhere", root / linked);
    EXPECT_ERRNO(enqueue(validRequest(), root), ELOOP);
    // Only the acknowledgements link affects refuse, which writes there.
    if (linked == names::kAcknowledgements) {
      EXPECT_ERRNO(refuse(root, Uuid::random(), "No place."), ELOOP);
    }
    EXPECT_TRUE(names(dir / "elsewhere").empty());
  }
}

TEST(RefuseTest, WritesTheRefusalNamedAfterTheIdAndPreparesTheDirectory) {
  TempDirectory dir;
  const std::filesystem::path root = dir / "state";
  const Uuid id = Uuid::random();
  // refuse prepares the root and the acknowledgements directory itself.
  refuse(root, id, "Tonebrook could not launch: gone.");
  EXPECT_EQ(names(acknowledgements(root)), std::set<std::string>{fileName(id)});
  EXPECT_EQ(permissions(acknowledgements(root)), std::filesystem::perms::owner_all);
  // Every other field keeps its default, so accepted is false.
  Acknowledgement expected;
  expected.id = id;
  expected.message = "Tonebrook could not launch: gone.";
  const std::filesystem::path file = acknowledgements(root) / fileName(id);
  // The file holds exactly the encoding of that acknowledgement.
  EXPECT_EQ(readText(file), encode(expected));
  EXPECT_FALSE(read<Acknowledgement>(file).accepted);

  refuse(root, id, "Second answer.");  // replaces the first whole
  EXPECT_EQ(read<Acknowledgement>(file).message, "Second answer.");

  writeText(dir / "file", "x");
  // A root below a regular file gives ENOTDIR.
  EXPECT_ERRNO(refuse(dir / "file", id, "No place."), ENOTDIR);
}

}  // namespace
}  // namespace test_support
