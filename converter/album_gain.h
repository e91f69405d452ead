#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "converter/accepted_request.h"
#include "converter/engine.h"

namespace host {

// AlbumGain keeps, for each request converted with `[loudness] tags = album`, the loudness of
// each output as its job ends, and writes the album tags into the outputs of one folder (the
// inputs' folder) once every job of that folder in the request has ended: an album's gain is
// over all of its files, and is only written when each of them converted and was measured (a
// file that failed, was skipped or cancelled leaves its folder with track tags alone, logged).
// No audio is encoded again: the tags alone are rewritten (converter/loudness_tags.h).
class AlbumGain {
 public:
  // ended hears `end` once it is recorded in `accepted`.
  void ended(const AcceptedRequest& accepted, const JobEnd& end);

 private:
  struct Measured {
    std::filesystem::path folder;  // of the input
    std::filesystem::path output;
    std::string extension;
    Loudness loudness;
  };
  void writeAlbum(const std::string& label, const std::vector<Measured>& album);

  std::map<std::string, std::vector<Measured>, std::less<>> measured_;  // by request
};

}  // namespace host
