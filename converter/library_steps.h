#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/core/files.h"

// What converting a library again needs: outputs already made are not made again, and the
// cover images of a converted folder go beside its outputs.
namespace host {

// BatchOutputs: the outputs this host placed while the batch it works on lasts, each with the
// file it was made from. One made from another input is no output "already there": two inputs
// of one batch with one output name ("a.flac", "a.wav") both convert, the second numbered.
// Shared by the loop, which adds, and the job starters' threads, which ask.
class BatchOutputs {
 public:
  // add: `output` was made from the file `source` (nullopt: not known).
  void add(const std::filesystem::path& output, std::optional<platform::FileIdentity> source);
  // madeFromAnother: `output` was placed in this batch, from another file than `source` (or
  // one not known).
  bool madeFromAnother(const std::filesystem::path& output,
                       const platform::FileIdentity& source) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::optional<platform::FileIdentity>> placed_;
};

// alreadyConverted: the output "<name>.<extension>" of `input` in `folder` is there, a regular
// file (not a link, not the input itself), changed after the input, and not made from another
// input in this batch.
bool alreadyConverted(const std::filesystem::path& input, const std::filesystem::path& folder,
                      std::string_view extension, const BatchOutputs& batch);

// kLargestCover: a cover image larger than this is not copied (a scan at print size, a file
// that only has a cover's name).
inline constexpr std::uintmax_t kLargestCover = 20U * 1024U * 1024U;

// isCoverName: "cover", "folder", "front", "album art" or "albumart" with ".jpg", ".jpeg" or
// ".png", in any case.
bool isCoverName(std::string_view name);

// copyCovers copies the cover images of `from` into `to`, each once: a name already in `to` is
// left as it is. Only regular files are copied, never through a link, and none over
// kLargestCover; a copy is made no more open than its image. Faults are logged with `label`
// and leave that image out.
void copyCovers(const std::filesystem::path& from, const std::filesystem::path& to,
                std::string_view label);

}  // namespace host
