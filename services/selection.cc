// The look into selected folders: what the file managers show as audio inside them, in their
// order, each file once.
#include "services/selection.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/client/desktop_files.h"
#include "platform/core/directory.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/unicode.h"

namespace services {
namespace {

namespace fs = std::filesystem;

using Identity = std::pair<std::uint64_t, std::uint64_t>;

std::optional<Identity> identityOf(const fs::path& path) {
  if (std::optional<platform::FileIdentity> found = platform::identity(path)) {
    // Device and inode together identify a file across paths, so a file reached through a link, or
    // chosen twice, compares equal.
    return Identity{found->device, found->inode};
  }
  return std::nullopt;
}

platform::ItemKind kindBehind(const fs::path& path) {
  try {
    // Follows links to the target's kind; a link that cannot be resolved counts as other, which
    // item then counts as not audio.
    return platform::resolvedItemKind(path);
  } catch (const platform::Error&) {
    return platform::ItemKind::other;
  }
}

// Walk lists the audio files below the chosen folders.
class Walk {
 public:
  // listed_ starts with the files chosen on their own, so a copy of one met inside a chosen folder
  // is not listed again.
  Walk(Selection& selection, const AudioTest& isAudio, std::set<Identity> chosenFiles)
      : selection_(selection), isAudio_(isAudio), listed_(std::move(chosenFiles)) {}

  // chosenFolder walks a folder the user chose: its files are listed with it, and `outputs`
  // (the folder its outputs go to) is left out.
  void chosenFolder(const fs::path& path, const std::vector<fs::path>& outputs) {
    chosen_ = platform::Url::fromFilePath(path);
    // left_ is reset for each chosen folder, because each one has its own outputs place.
    left_.clear();
    for (const fs::path& place : outputs) {
      if (std::optional<Identity> identity = identityOf(place)) left_.insert(*identity);
    }
    // The chosen folder itself may be a link and is followed; the folders below it are opened with
    // Link::refuse.
    folder(path, platform::Directory::Link::follow);
  }

 private:
  void folder(const fs::path& path, platform::Directory::Link link) {
    std::vector<platform::Directory::Entry> entries;
    try {
      entries = platform::Directory::open(path, link).entries();
    } catch (const platform::Error&) {
      // An unlistable folder is counted and its contents skipped; the walk goes on with the next
      // entry of its parent.
      ++selection_.unreadableFolders;
      return;
    }
    std::erase_if(entries, [](const auto& entry) { return entry.name.starts_with('.'); });
    // The pointers into entries stay valid because entries does not change after this point.
    std::vector<std::pair<std::string, const platform::Directory::Entry*>> ordered;
    ordered.reserve(entries.size());
    for (const auto& entry : entries) {
      ordered.emplace_back(platform::fileNameOrderKey(entry.name), &entry);
    }
    std::sort(ordered.begin(), ordered.end());
    for (const auto& [key, entry] : ordered) item(path / entry->name, entry->kind);
  }

  void item(const fs::path& path, platform::ItemKind kind) {
    using platform::ItemKind;
    if (kind == ItemKind::directory) {
      // Identities are looked up only when there are outputs to leave out, sparing a lookup per
      // subfolder otherwise.
      const std::optional<Identity> identity = left_.empty() ? std::nullopt : identityOf(path);
      if (identity && left_.contains(*identity)) return;
      return folder(path, platform::Directory::Link::refuse);
    }
    if (kind == ItemKind::symbolicLink) {
      // A link inside a chosen folder is judged by its target: a link to a file is listed like
      // that file, and a link to a folder is counted and not walked.
      kind = kindBehind(path);
      if (kind == ItemKind::directory) {
        ++selection_.linkedFolders;
        return;
      }
    }
    if (kind != ItemKind::regularFile || !isAudio_(path)) {
      ++selection_.notAudio;
      return;
    }
    const std::optional<Identity> identity = identityOf(path);
    // A file without an identity is always listed; a file already listed is skipped without being
    // counted.
    if (identity && !listed_.insert(*identity).second) return;
    selection_.files.push_back(platform::Url::fromFilePath(path));
    // chosenFolders gets one entry per listed file, so it stays as long as files.
    selection_.chosenFolders.push_back(chosen_);
  }

  Selection& selection_;
  const AudioTest& isAudio_;
  std::set<Identity> listed_;
  std::optional<platform::Url> chosen_;
  std::set<Identity> left_;
};

// counted(2, ...) gives "2 " and the plural; 1 gives "1 " and the singular.
std::string counted(std::size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

Selection expandSelection(const std::vector<platform::Url>& chosen, const AudioTest& isAudio,
                          const FileTest& isOtherThanMedia, const OutputsPlace& outputsPlace) {
  // The first pass sorts out folders and gathers every file chosen on its own before any walk, so
  // such a file is known even when a folder holding it is chosen earlier.
  std::vector<std::optional<fs::path>> folders;
  std::set<Identity> chosenFiles;
  for (const platform::Url& item : chosen) {
    std::optional<fs::path> path = item.filePath();
    // A URL without a local path is neither a folder nor a file here, so it is sent as chosen.
    const bool isFolder = path && kindBehind(*path) == platform::ItemKind::directory;
    if (path && !isFolder) {
      if (std::optional<Identity> identity = identityOf(*path)) chosenFiles.insert(*identity);
    }
    folders.push_back(isFolder ? path : std::nullopt);
  }
  Selection selection;
  Walk walk(selection, isAudio, std::move(chosenFiles));
  for (std::size_t index = 0; index < chosen.size(); ++index) {
    const std::optional<fs::path> path = chosen[index].filePath();
    if (folders[index]) {
      // Without outputsPlace, no folder is left out.
      walk.chosenFolder(*folders[index],
                        outputsPlace ? outputsPlace(*folders[index]) : std::vector<fs::path>());
    } else if (path && isOtherThanMedia && isOtherThanMedia(*path)) {
      selection.notMedia.push_back(platform::validUtf8(path->filename().string()));
    } else {
      selection.files.push_back(chosen[index]);
      // A file chosen on its own has no chosen folder, so its entry is empty.
      selection.chosenFolders.emplace_back();
    }
  }
  return selection;
}

std::optional<std::string> leftOutSentence(const Selection& selection) {
  std::vector<std::string> parts;
  if (selection.notAudio > 0) {
    parts.push_back(counted(selection.notAudio, "item that is not an audio file",
                            "items that are not audio files"));
  }
  if (selection.linkedFolders > 0) {
    parts.push_back(counted(selection.linkedFolders, "link to a folder", "links to folders"));
  }
  if (selection.unreadableFolders > 0) {
    parts.push_back(
        counted(selection.unreadableFolders, "folder it cannot read", "folders it cannot read"));
  }
  if (parts.empty()) return std::nullopt;
  std::string sentence = "Tonebrook leaves out ";
  for (std::size_t index = 0; index < parts.size(); ++index) {
    // Commas join the parts, with " and " before the last: three parts give "a, b and c", and two
    // give "a and b".
    if (index > 0) sentence += index + 1 == parts.size() ? " and " : ", ";
    sentence += parts[index];
  }
  return sentence + ".";
}

std::optional<std::string> notMediaSentence(const Selection& selection) {
  constexpr std::size_t kMostNamed = 3;
  const std::vector<std::string>& names = selection.notMedia;
  if (names.empty()) return std::nullopt;
  const std::size_t named = names.size() > kMostNamed ? kMostNamed : names.size();
  std::vector<std::string> parts(names.begin(), names.begin() + static_cast<long>(named));
  // With five names, three are named and the other two become "2 other files" as a fourth part.
  if (names.size() > named) {
    parts.push_back(counted(names.size() - named, "other file", "other files"));
  }
  std::string sentence;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) sentence += index + 1 == parts.size() ? " and " : ", ";
    sentence += parts[index];
  }
  // The verb follows the number of names, not of parts: five names take "are".
  return sentence + (names.size() == 1 ? " is not audio and was left out"
                                       : " are not audio and were left out");
}

}  // namespace services
