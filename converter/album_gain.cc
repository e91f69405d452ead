/*
 * Collects the measured loudness of each done job per request, and writes album gain tags into one
 * input folder's outputs once the last job of that folder ends. ended is called for each job end.
 * measured_ holds a request's pending files until their folder is whole, then writeAlbum combines
 * them.
 */
#include "converter/album_gain.h"

#include <algorithm>

#include "converter/loudness_tags.h"
#include "host/log.h"
#include "platform/core/unicode.h"

namespace host {

void AlbumGain::ended(const AcceptedRequest& accepted, const JobEnd& end) {
  if (accepted.chosen.loudnessTags() != settings::LoudnessTags::album) return;
  const std::string request = accepted.id.text();
  const std::filesystem::path folder = end.order.source.parent_path();
  std::vector<Measured>& measured = measured_[request];
  if (end.state == JobState::done && end.output && end.loudness) {
    measured.push_back({folder, *end.output, end.order.format.extension, *end.loudness});
  }
  std::size_t files = 0;
  for (const Job& job : accepted.jobs) {
    if (job.source.parent_path() != folder) continue;
    // While any job of the same folder is still running, the call returns here and the
    // measurements stay stored.
    if (!hasEnded(job.state)) return;  // the album is not whole yet
    ++files;
  }
  std::vector<Measured> album;
  // Moves this folder's files out of the request's list, leaving other folders' files for their
  // own completion; the request's entry goes once its list is empty.
  std::erase_if(measured, [&](Measured& file) {
    if (file.folder != folder) return false;
    album.push_back(std::move(file));
    return true;
  });
  if (measured.empty()) measured_.erase(request);
  const std::string label =
      "request " + request + ": " + platform::validUtf8(folder.filename().string());
  // A folder of 4 files where one failed logs "3 of 4" and writes nothing.
  if (album.size() != files) {
    logEvent(label + ": no album loudness tags: " + std::to_string(album.size()) + " of " +
             std::to_string(files) + " files converted and measured");
    return;
  }
  writeAlbum(label, album);
}

void AlbumGain::writeAlbum(const std::string& label, const std::vector<Measured>& album) {
  std::vector<Loudness> files;
  files.reserve(album.size());
  for (const Measured& file : album) files.push_back(file.loudness);
  const std::optional<Loudness> together = albumLoudness(files);
  if (!together) {
    logEvent(label + ": no album loudness tags: its loudness could not be measured");
    return;
  }
  // A file whose tags fail to write is logged, and the remaining files are still written.
  for (const Measured& file : album) {
    const std::string fault =
        writeGainTags(file.output, file.extension, GainScope::album, *together);
    if (!fault.empty()) {
      std::string line = label;
      line += ": " + platform::validUtf8(file.output.filename().string());
      line += ": album loudness tags not written: " + fault;
      logEvent(line);
    }
  }
}

}  // namespace host
