/*
 * Reads and writes the record files of a state root, either by path or through an opened
 * platform::Directory, and prepares the queue directories. It also enqueues requests, writes
 * refusals and takes the root's lifecycle lock. Both read paths go through documentOf, so every
 * refused file kind yields the same invalid-record failure. enqueue and refuse prepare their
 * directory with stateDirectory before writing. Stale-file removal uses existingStateDirectory so
 * that it creates nothing.
 */
#include "exchange/record_files.h"

#include <algorithm>

#include "platform/core/files.h"

namespace FinderConversion {

void writeDocument(std::string_view document, const std::filesystem::path& location,
                   platform::Durability durability) {
  platform::writeFileAtomically(location, document, durability);
}

namespace {

// A status other than ok stands for the file kinds the platform read refuses without reading. Each
// becomes failure(kInvalidRecordSentence), so callers see one sentence for all of them.
std::string documentOf(platform::RecordRead read) {
  if (read.status != platform::RecordRead::Status::ok) {
    // A link, an oversized file and a FIFO, socket or device are not record files.
    throw failure(std::string(kInvalidRecordSentence));
  }
  // The read arrives by value, so its bytes are moved out rather than copied.
  return std::move(read.bytes);
}

}  // namespace

std::string readDocument(const std::filesystem::path& location) {
  return documentOf(platform::readRecordFile(location, kRecordSizeLimit));
}

void writeDocument(std::string_view document, platform::Directory& directory, std::string_view name,
                   platform::Durability durability) {
  directory.writeAtomically(name, document, durability);
}

std::string readDocument(const platform::Directory& directory, std::string_view name) {
  return documentOf(directory.readRecord(name, kRecordSizeLimit));
}

platform::Directory stateDirectory(const std::filesystem::path& root, std::string_view name) {
  // The mode 0700 applies to `name` itself; the root and its parents are prepared as prepare does.
  return platform::Directory::prepare(root / name, 0700);
}

std::optional<platform::Directory> existingStateDirectory(const std::filesystem::path& root,
                                                          std::string_view name) {
  return platform::Directory::openIfPresent(root / name);
}

void removeStaleTemporaryFiles(const std::filesystem::path& root,
                               std::initializer_list<std::string_view> rootRecords,
                               std::string_view queue) {
  platform::removeStaleTemporaryFiles(
      root, kStaleTemporaryAge, [rootRecords](std::string_view target) {
        return std::find(rootRecords.begin(), rootRecords.end(), target) != rootRecords.end();
      });
  // A missing queue directory leaves nothing to clean, while a link at its name throws.
  if (auto directory = existingStateDirectory(root, queue)) {
    directory->removeStaleTemporaryFiles(
        kStaleTemporaryAge, [](std::string_view target) { return target.ends_with(".json"); });
  }
}

std::filesystem::path requests(const std::filesystem::path& root) {
  return root / names::kRequests;
}

std::filesystem::path acknowledgements(const std::filesystem::path& root) {
  return root / names::kAcknowledgements;
}

std::string fileName(const Uuid& id) {
  return id.text() + ".json";
}

bool isRecordName(std::string_view name) {
  return !name.starts_with('.') && name.ends_with(".json");
}

void enqueue(const Request& request, const std::filesystem::path& root) {
  // Validation comes first, so a refused request creates no directory.
  validate(request);
  platform::Directory queue = stateDirectory(root, names::kRequests);
  // The acknowledgements directory is prepared too, with its handle dropped at once, before the
  // request file is written. It therefore already exists when the request appears.
  stateDirectory(root, names::kAcknowledgements);
  write(request, queue, fileName(request.id));
}

void refuse(const std::filesystem::path& root, const Uuid& id, std::string message) {
  // The other members keep their defaults: no jobs, not terminal, and empty states and outputs.
  Acknowledgement refusal;
  refusal.id = id;
  refusal.accepted = false;
  refusal.message = std::move(message);
  platform::Directory answers = stateDirectory(root, names::kAcknowledgements);
  write(refusal, answers, fileName(id));
}

LockHeld::LockHeld() : platform::Error(failure(std::string(kLockHeldSentence))) {}

LifecycleLock LifecycleLock::acquire(const std::filesystem::path& root) {
  // The root is prepared first, so the lock file can be opened in it even when the root does not
  // exist yet.
  prepare(root);
  std::optional<platform::LockFile> file = platform::LockFile::open(root / names::kLifecycleLock);
  if (!file) throw failure(std::string(kLockUnopenableSentence));
  // Contention is thrown as its own type, separate from the unopenable case above, so a caller can
  // retry on contention alone.
  if (!file->tryLockExclusive()) throw LockHeld();
  return LifecycleLock(std::move(*file));
}

LifecycleLock::~LifecycleLock() {
  file_.unlock();
  file_.close();
}

}  // namespace FinderConversion
