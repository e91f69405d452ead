#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/url.h"

namespace services {

// Selection is what the client sends for the items chosen: every file, in order, and what it
// left out of the selected folders.
struct Selection {
  std::vector<platform::Url> files;
  std::size_t notAudio = 0;                // files in folders that are not audio (and other items)
  std::size_t linkedFolders = 0;           // links to folders inside folders, not followed
  std::size_t unreadableFolders = 0;       // folders inside the selection that cannot be listed
  std::vector<std::string> notMedia = {};  // chosen files neither audio nor video, by name
  // chosenFolders: for each of `files`, the chosen folder it was found in (its outputs keep
  // their place below it); nullopt for a file chosen on its own.
  std::vector<std::optional<platform::Url>> chosenFolders = {};
};

// AudioTest says whether the file at a path is audio (platform::isAudioFile on the desktop);
// a FileTest of the same shape whether it is something else (platform::isOtherThanMedia).
using AudioTest = std::function<bool(const std::filesystem::path&)>;
using FileTest = AudioTest;
// OutputsPlace: the folders the outputs of a chosen folder go to (the subfolder made in it; the
// one output folder and the chosen folder's tree in it), so that its walk leaves its own
// outputs out wherever they lie in it.
using OutputsPlace =
    std::function<std::vector<std::filesystem::path>(const std::filesystem::path& chosenFolder)>;

// expandSelection turns the chosen items into the files to convert, in the order chosen:
// - a folder (a link to one included) stands for the audio files inside it, found
//   recursively: entries in file-manager name order (fileNameOrderKey), a subfolder's files in
//   its place; hidden entries (names starting with ".") skipped; links to folders inside it not
//   followed, so a link cannot lead the walk in circles; items that are not audio left out and
//   counted; a file reached again (the same device and inode, through a link or a folder that
//   was also chosen, or chosen on its own as well) listed once; the folders `outputsPlace`
//   names for it (the same device and inode) left out with all it holds, so a library whose
//   outputs go into it never converts its own outputs;
// - a file `isOtherThanMedia` takes for something else (a text file chosen beside a WAV) is left
//   out before anything is sent, and named in `notMedia`: it is no failed conversion;
// - anything else (an audio or video file, a missing or unreadable item, a file: URL of another
//   host) is sent as chosen: the converter judges each file on its own and says why one fails.
// Never throws for the file system; an empty `files` means nothing is left to convert.
Selection expandSelection(const std::vector<platform::Url>& chosen, const AudioTest& isAudio,
                          const FileTest& isOtherThanMedia = {},
                          const OutputsPlace& outputsPlace = {});

// kNoAudioSentence: the client's refusal when a selection holds no audio file at all.
inline constexpr std::string_view kNoAudioSentence = "There are no audio files in this selection.";

// leftOutSentence: one sentence telling what expandSelection left out, nullopt when nothing:
// "Tonebrook leaves out 3 items that are not audio files, 1 link to a folder and 1 folder it
// cannot read."
std::optional<std::string> leftOutSentence(const Selection& selection);

// notMediaSentence: what was chosen and left out for being neither audio nor video, nullopt
// when nothing: "notes.txt is not audio and was left out", "notes.txt and cover.jpg are not
// audio and were left out"; beyond three names "a.txt, b.txt, c.txt and 2 other files are not
// audio and were left out".
std::optional<std::string> notMediaSentence(const Selection& selection);

}  // namespace services
