/*
 * Decides whether an input's output already exists, and copies a folder's cover images beside its
 * outputs. BatchOutputs is a map, guarded by a mutex, from each output placed in the batch to the
 * identity of its source. alreadyConverted checks that map so that an output made from a different
 * input is not taken for this input's earlier result. copyCovers filters the folder's entries with
 * isCoverName, hands each match to copyFile and logs any fault it returns.
 */
#include "converter/library_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "converter/conversion.h"
#include "host/log.h"
#include "platform/core/descriptor.h"
#include "platform/core/unicode.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// Folds ASCII letters only; other bytes, including those of UTF-8 sequences, pass through
// unchanged.
std::string lowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

// copyFile copies the regular file `name` of `from` to a new `name` in `to`; a fault is why,
// in the system's words, "" when it was copied or was there already.
std::string copyFile(const fs::path& from, const fs::path& to, const std::string& name) {
  // O_NOFOLLOW makes a link in the last component fail with ELOOP, and O_NONBLOCK keeps the open
  // of a FIFO that has a cover's name from waiting for a writer.
  const platform::Descriptor source(
      ::open((from / name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!source.valid()) return errno == ELOOP ? "" : std::strerror(errno);  // a link: left out
  struct stat facts {};
  // The checks run on the open descriptor, so they describe the file that is read, not one swapped
  // in at that path afterwards.
  if (::fstat(source.get(), &facts) != 0) return std::strerror(errno);
  if (!S_ISREG(facts.st_mode)) return "";
  // For example, a 25 MB "front.png" exceeds 20 * 1024 * 1024 bytes and comes back as this fault.
  if (static_cast<std::uintmax_t>(facts.st_size) > kLargestCover) return "larger than 20 MB";
  const fs::path target = to / name;
  const platform::Descriptor copy(
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
             facts.st_mode & (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)));
  // O_EXCL makes an existing name fail with EEXIST, which counts as done and leaves that file
  // untouched.
  if (!copy.valid()) return errno == EEXIST ? "" : std::strerror(errno);
  std::array<char, std::size_t{64} * 1024> buffer{};
  for (;;) {
    const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
    if (got == 0) return "";
    // put is -1 after a failed read or write, and otherwise counts the bytes of this chunk written
    // so far; short writes loop until all got bytes are out.
    ssize_t put = got < 0 ? -1 : 0;
    while (put >= 0 && put < got) {
      const ssize_t written =
          ::write(copy.get(), buffer.data() + put, static_cast<size_t>(got - put));
      put = written < 0 ? -1 : put + written;
    }
    if (got < 0 || put < 0) {
      // errno is read before unlink, which could overwrite it.
      std::string why = std::strerror(errno);
      ::unlink(target.c_str());  // never a cut-off image under the cover's name
      return why;
    }
  }
}

}  // namespace

void BatchOutputs::add(const fs::path& output, std::optional<platform::FileIdentity> source) {
  const std::lock_guard lock(mutex_);
  // A later add for the same output replaces the source recorded earlier.
  placed_[output] = source;
}

bool BatchOutputs::madeFromAnother(const fs::path& output,
                                   const platform::FileIdentity& source) const {
  const std::lock_guard lock(mutex_);
  const auto found = placed_.find(output);
  // An unknown source (nullopt) compares unequal to every identity, so an output of unknown origin
  // always counts as made from another.
  return found != placed_.end() && found->second != source;
}

void BatchOutputs::clear() {
  const std::lock_guard lock(mutex_);
  placed_.clear();
}

bool alreadyConverted(const fs::path& input, const fs::path& folder, std::string_view extension,
                      const BatchOutputs& batch) {
  const fs::path output = plainOutputLocation(folder, input, extension);
  struct stat made {};
  struct stat source {};
  // lstat, so a link at the output's name is not followed and counts as not converted.
  if (::lstat(output.c_str(), &made) != 0 || !S_ISREG(made.st_mode)) return false;
  if (::stat(input.c_str(), &source) != 0) return false;
  // Same device and inode means the output path is the input itself.
  if (made.st_dev == source.st_dev && made.st_ino == source.st_ino) return false;
  // Seconds decide first; for equal seconds the nanoseconds decide, and identical times count as
  // not newer.
  const bool newer = made.st_mtim.tv_sec != source.st_mtim.tv_sec
                         ? made.st_mtim.tv_sec > source.st_mtim.tv_sec
                         : made.st_mtim.tv_nsec > source.st_mtim.tv_nsec;
  return newer && !batch.madeFromAnother(output, {static_cast<std::uint64_t>(source.st_dev),
                                                  static_cast<std::uint64_t>(source.st_ino)});
}

bool isCoverName(std::string_view name) {
  // The stem must match whole: "Cover.JPG" becomes "cover" plus ".jpg" and matches, while "my
  // cover.jpg" does not.
  static constexpr std::array<std::string_view, 5> kStems = {"cover", "folder", "front",
                                                             "album art", "albumart"};
  static constexpr std::array<std::string_view, 3> kSuffixes = {".jpg", ".jpeg", ".png"};
  const std::string lower = lowerCase(name);
  for (std::string_view suffix : kSuffixes) {
    if (!std::string_view(lower).ends_with(suffix)) continue;
    const std::string_view stem = std::string_view(lower).substr(0, lower.size() - suffix.size());
    return std::find(kStems.begin(), kStems.end(), stem) != kStems.end();
  }
  return false;
}

void copyCovers(const fs::path& from, const fs::path& to, std::string_view label) {
  std::error_code error;
  // The comparison is lexical, so equivalent paths spelled differently are not caught here.
  if (from == to) return;
  // With the error_code overload, an unreadable folder gives no entries and logs nothing.
  for (const fs::directory_entry& entry : fs::directory_iterator(from, error)) {
    const std::string name = entry.path().filename().string();
    if (!isCoverName(name)) continue;
    const std::string fault = copyFile(from, to, name);
    if (!fault.empty()) {
      logEvent(std::string(label) + ": cover " + platform::validUtf8(name) +
               " not copied: " + fault);
    }
  }
}

}  // namespace host
