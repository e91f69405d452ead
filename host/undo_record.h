#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/files.h"
#include "platform/core/url.h"
#include "platform/core/uuid.h"

// What a request made and moved, kept so that the user can undo it: for each converted file
// its output as it was when it got its final name, and where its original went in the Trash.
// One JSON record per request in the state root's folder "undo", named like its answer.
namespace host {

inline constexpr std::string_view kUndoFolder = "undo";

// MadeFile: an output, and what tells it from any other file at its place later: device,
// inode, size and modification time, taken when it got its final name.
struct MadeFile {
  platform::Url location;
  platform::FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // nanoseconds since the epoch
  bool operator==(const MadeFile&) const = default;
};

// TrashedOriginal: an original moved to the Trash, its place there (the entry in the Trash's
// "files" folder) and its device and inode, which the move kept.
struct TrashedOriginal {
  platform::Url original;
  platform::Url trashed;
  platform::FileIdentity identity;
  bool operator==(const TrashedOriginal&) const = default;
};

// UndoEntry: one converted file of the request: its job, its output, its original when that
// went to the Trash.
struct UndoEntry {
  platform::Uuid job;
  MadeFile output;
  std::optional<TrashedOriginal> original;
  bool operator==(const UndoEntry&) const = default;
};

struct UndoRecord {
  platform::Uuid id;
  std::vector<UndoEntry> entries;
  bool undone = false;
  bool operator==(const UndoRecord&) const = default;
};

std::string encodeUndoRecord(const UndoRecord& record);
// decodeUndoRecord throws a JSON decoding error for anything that is not such a record.
UndoRecord decodeUndoRecord(std::string_view document);

// madeFileAt: the output at `path` as it is now (lstat: a link is never an output); nullopt
// when nothing regular is there.
std::optional<MadeFile> madeFileAt(const std::filesystem::path& path);

// undoRecordPath: where the record of request `id` is kept in the state root `root`.
std::filesystem::path undoRecordPath(const std::filesystem::path& root, const platform::Uuid& id);

// recordMade adds `entries` to the record of request `id` (created when missing), each taking
// the place of one of the same job, so that a host that takes a request over keeps what the
// first one recorded. Throws the file system's error.
void recordMade(const std::filesystem::path& root, const platform::Uuid& id,
                const std::vector<UndoEntry>& entries);

// forgetMade removes the record named `answerName` (an answer's file name) when there is one;
// answers and their records go together. Errors are dropped.
void forgetMade(const std::filesystem::path& root, std::string_view answerName) noexcept;

}  // namespace host
