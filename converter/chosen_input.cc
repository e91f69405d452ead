#include "converter/chosen_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "converter/failure_reasons.h"
#include "platform/linux/bookmark.h"

namespace host {
namespace {

namespace fs = std::filesystem;

platform::FileIdentity identityOf(const struct stat& facts) {
  return {static_cast<std::uint64_t>(facts.st_dev), static_cast<std::uint64_t>(facts.st_ino)};
}

// reasonOf: what an error opening an input's location says to the user.
std::string reasonOf(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return std::string(kInputGoneReason);
    case ENAMETOOLONG:
      return std::string(kInputNameTooLongReason);
    default:
      return std::string(kInputUnreadableReason);
  }
}

// Located is an item reached by path without reading it: an O_PATH descriptor and its facts.
struct Located {
  platform::Descriptor item;
  struct stat facts {};
  bool throughLink = false;
  std::string failure;
};

// locate reaches `location` without following a final link, then through it when
// `followLink`; what is there is not opened for reading.
Located locate(const fs::path& location, bool followLink) {
  Located found;
  found.item = platform::Descriptor(::open(location.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!found.item.valid()) {
    found.failure = reasonOf(errno);
    return found;
  }
  if (::fstat(found.item.get(), &found.facts) != 0) {
    found.failure = kInputUnreadableReason;
    return found;
  }
  if (!S_ISLNK(found.facts.st_mode) || !followLink) return found;
  found.throughLink = true;
  found.item = platform::Descriptor(::open(location.c_str(), O_PATH | O_CLOEXEC));
  if (!found.item.valid()) {
    const int code = errno;
    found.failure = code == ENOENT ? std::string(kInputLinksToNothingReason) : reasonOf(code);
    return found;
  }
  if (::fstat(found.item.get(), &found.facts) != 0) found.failure = kInputUnreadableReason;
  return found;
}

// kindFailure: the reason a located item that is not a regular file cannot be converted.
std::string kindFailure(const struct stat& facts) {
  if (S_ISDIR(facts.st_mode)) return std::string(kInputIsFolderReason);
  if (S_ISLNK(facts.st_mode)) return std::string(kInputChangedReason);
  return std::string(kInputNotAFileReason);
}

// readable: `item` (an O_PATH descriptor of a regular file) opened for reading. The magic link
// in /proc leads to the very file the descriptor holds, not to whatever its path names now.
platform::Descriptor readable(const platform::Descriptor& item) {
  const std::string self = "/proc/self/fd/" + std::to_string(item.get());
  return platform::Descriptor(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

}  // namespace

ChosenInput chooseInput(const FinderConversion::Input& input, Judging judging) {
  ChosenInput chosen;
  const std::optional<fs::path> named = input.url.filePath();
  chosen.location = named.value_or(fs::path(input.url.text()));
  std::optional<platform::FileIdentity> bookmarked;
  if (input.bookmark) bookmarked = platform::bookmarkedIdentity(*input.bookmark);
  // A host taking over has no record of what was seen without a bookmark: no link is followed.
  const bool followLink = bookmarked.has_value() || judging == Judging::answering;
  Located found = locate(chosen.location, followLink);
  if (found.failure == kInputGoneReason && input.bookmark) {
    // Moved since the choice: where the bookmark leads, still checked against its identity.
    try {
      if (std::optional<fs::path> moved = platform::resolveBookmark(*input.bookmark).filePath()) {
        chosen.location = *moved;
        found = locate(chosen.location, followLink);
      }
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): still gone
    }
  }
  if (!found.failure.empty()) {
    chosen.failure = std::move(found.failure);
    return chosen;
  }
  if (!S_ISREG(found.facts.st_mode)) {
    chosen.failure = kindFailure(found.facts);
    return chosen;
  }
  chosen.seen = identityOf(found.facts);
  if (bookmarked && *bookmarked != *chosen.seen) {
    chosen.failure = kInputChangedReason;
    return chosen;
  }
  if (!readable(found.item).valid()) {
    chosen.failure = kInputUnreadableReason;
    return chosen;
  }
  chosen.check.throughLink = found.throughLink;
  if (bookmarked || judging == Judging::answering) chosen.check.identity = chosen.seen;
  return chosen;
}

OpenedInput openChecked(const fs::path& location, const InputCheck& check) {
  OpenedInput opened;
  Located found = locate(location, check.throughLink);
  if (!found.failure.empty()) {
    // A chosen link that leads nowhere now: its file is gone.
    opened.failure = found.failure == kInputLinksToNothingReason ? std::string(kInputGoneReason)
                                                                 : std::move(found.failure);
    return opened;
  }
  if (!S_ISREG(found.facts.st_mode)) {
    // What was a regular file when it was chosen is something else now.
    opened.failure = check.identity ? std::string(kInputChangedReason) : kindFailure(found.facts);
    return opened;
  }
  if (check.identity && *check.identity != identityOf(found.facts)) {
    opened.failure = kInputChangedReason;
    return opened;
  }
  opened.file = readable(found.item);
  if (!opened.file.valid()) {
    opened.failure = kInputUnreadableReason;
    return opened;
  }
  opened.permissions = found.facts.st_mode & 07777;
  return opened;
}

}  // namespace host
