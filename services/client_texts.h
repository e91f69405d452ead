#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"

// The client's own sentences, besides the conversion service's, which it passes on unchanged.
namespace services {

// acceptedSentence: what a call accepted means for the user, with where the outputs go by the
// settings the converter takes the request with: "Tonebrook is converting 3 files to MP3; each
// output goes beside its input.", "...; each output goes in a “Converted” folder beside its
// input.", "...; the outputs go in /srv/music."; with `inChosenFolders` (every file was found in
// a chosen folder) and a subfolder: "...; the outputs go in a “Converted” folder in the chosen
// folder, in its tree."
std::string acceptedSentence(std::string_view format, std::size_t count,
                             const settings::Settings& chosen, bool inChosenFolders = false);

// realCause: `failure` (a call's sentence), or what lies behind it where the client can tell:
// a provider that cannot start because it cannot write in the state root `root` becomes
// "Tonebrook cannot write its queue in <root> (read-only)." (or "(permission denied)"), which
// retrying never mends.
std::string realCause(const std::string& failure, const std::filesystem::path& root);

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
