#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The client's own sentences, besides the conversion service's, which it passes on unchanged.
namespace services {

// acceptedSentence: what a call accepted means for the user: "Tonebrook is converting 3 files
// to MP3; each output goes beside its input." (the converter writes every output in its
// input's folder).
std::string acceptedSentence(std::string_view format, std::size_t count);

// NotificationTexts: summary and body of the desktop notification of `--notify`.
struct NotificationTexts {
  std::string summary;
  std::string body;
};
// acceptedTexts: "Converting to MP3", "Tonebrook is converting 3 files.", and on a line of its
// own what the client left out of the selection.
NotificationTexts acceptedTexts(std::string_view format, std::size_t count,
                                const std::optional<std::string>& leftOut);
// failureTexts: "Tonebrook could not convert" and the sentences that say why, one per line.
NotificationTexts failureTexts(const std::string& sentences);

}  // namespace services
