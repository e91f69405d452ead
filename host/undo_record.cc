/*
 * Converts undo records to JSON and back, reads the identity of a file now on disk, and keeps one
 * record file per request in the undo folder. Decoding is strict: each key is read with at(), so a
 * missing key throws, and bad values are turned into JSON type errors, so callers catch a single
 * kind of error. recordMade reads the existing record, merges the new entries into it and writes
 * it back; forgetMade deletes it.
 */
#include "host/undo_record.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "exchange/record_files.h"
#include "platform/core/json.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using platform::Json;

Json identityJson(const platform::FileIdentity& identity) {
  return {{"device", identity.device}, {"inode", identity.inode}};
}

// A value that strictUnsigned rejects becomes a JSON type error naming the key.
std::uint64_t unsignedIn(const Json& object, const char* name) {
  const std::optional<std::uint64_t> value = platform::strictUnsigned(object.at(name));
  if (!value) throw Json::type_error::create(302, std::string(name) + " is not a count", &object);
  return *value;
}

platform::Url urlIn(const Json& object, const char* name) {
  std::optional<platform::Url> url = platform::Url::parse(object.at(name).get<std::string>());
  // The text must parse as a URL and must name a local file path.
  if (!url || !url->filePath()) {
    throw Json::type_error::create(302, std::string(name) + " is not a file URL", &object);
  }
  return *std::move(url);
}

platform::Uuid uuidIn(const Json& object, const char* name) {
  const std::optional<platform::Uuid> id =
      platform::Uuid::parse(object.at(name).get<std::string>());
  if (!id)
    throw Json::type_error::create(302, std::string(name) + " is not an identifier", &object);
  return *id;
}

platform::FileIdentity identityIn(const Json& object) {
  return {unsignedIn(object, "device"), unsignedIn(object, "inode")};
}

}  // namespace

std::string encodeUndoRecord(const UndoRecord& record) {
  Json entries = Json::array();
  for (const UndoEntry& entry : record.entries) {
    Json output = identityJson(entry.output.identity);
    output["url"] = entry.output.location.text();
    output["size"] = entry.output.size;
    output["modified"] = entry.output.modifiedNs;
    Json item{{"job", entry.job.text()}, {"output", std::move(output)}};
    // The "original" object is written only for a trashed original, which is exactly what
    // decodeUndoRecord checks for with contains().
    if (entry.original) {
      Json original = identityJson(entry.original->identity);
      original["url"] = entry.original->original.text();
      original["trashed"] = entry.original->trashed.text();
      item["original"] = std::move(original);
    }
    entries.push_back(std::move(item));
  }
  return platform::encodeJson(
      Json{{"id", record.id.text()}, {"entries", std::move(entries)}, {"undone", record.undone}});
}

UndoRecord decodeUndoRecord(std::string_view document) {
  const Json json = platform::parseStrictJson(document);
  UndoRecord record{uuidIn(json, "id"), {}, json.at("undone").get<bool>()};
  for (const Json& item : json.at("entries")) {
    const Json& output = item.at("output");
    // The modification time is signed, since it counts nanoseconds from the epoch, so
    // strictInteger is used here rather than unsignedIn.
    const std::optional<std::int64_t> modified = platform::strictInteger(output.at("modified"));
    if (!modified) throw Json::type_error::create(302, "modified is not a time", &output);
    UndoEntry entry{
        uuidIn(item, "job"),
        {urlIn(output, "url"), identityIn(output), unsignedIn(output, "size"), *modified},
        std::nullopt};
    if (item.contains("original")) {
      const Json& original = item.at("original");
      entry.original =
          TrashedOriginal{urlIn(original, "url"), urlIn(original, "trashed"), identityIn(original)};
    }
    record.entries.push_back(std::move(entry));
  }
  return record;
}

std::optional<MadeFile> madeFileAt(const fs::path& path) {
  // Not following links means a link put at the output's place reads as nothing regular, never as
  // the file it points to.
  struct stat seen {};
  if (::fstatat(AT_FDCWD, path.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(seen.st_mode)) {
    return std::nullopt;
  }
  return MadeFile{
      platform::Url::fromFilePath(path),
      {static_cast<std::uint64_t>(seen.st_dev), static_cast<std::uint64_t>(seen.st_ino)},
      static_cast<std::uint64_t>(seen.st_size),
      static_cast<std::int64_t>(seen.st_mtim.tv_sec) * 1'000'000'000 + seen.st_mtim.tv_nsec};
}

fs::path undoRecordPath(const fs::path& root, const platform::Uuid& id) {
  return root / kUndoFolder / FinderConversion::fileName(id);
}

void recordMade(const fs::path& root, const platform::Uuid& id,
                const std::vector<UndoEntry>& entries) {
  platform::Directory folder = FinderConversion::stateDirectory(root, kUndoFolder);
  const std::string name = FinderConversion::fileName(id);
  UndoRecord record{id, {}, false};
  // A decoded record keeps its entries and its undone flag; otherwise the fresh, not-undone record
  // starts empty.
  try {
    record = decodeUndoRecord(FinderConversion::readDocument(folder, name));
  } catch (const std::exception&) {
    // None yet, or one that cannot be read: what this host knows is written anew.
  }
  for (const UndoEntry& entry : entries) {
    // Any entry for the same job is dropped before the new one is appended, so each job appears
    // once and its replacement moves to the end.
    std::erase_if(record.entries, [&](const UndoEntry& known) { return known.job == entry.job; });
    record.entries.push_back(entry);
  }
  FinderConversion::writeDocument(encodeUndoRecord(record), folder, name);
}

void forgetMade(const fs::path& root, std::string_view answerName) noexcept {
  // Every exception is caught here to keep the noexcept promise.
  try {
    // When the undo folder is absent, nothing is done.
    if (std::optional<platform::Directory> folder =
            FinderConversion::existingStateDirectory(root, kUndoFolder)) {
      folder->remove(answerName);
    }
  } catch (const std::exception&) {
    // A record left behind costs a few bytes and is never read without its answer.
  }
}

}  // namespace host
