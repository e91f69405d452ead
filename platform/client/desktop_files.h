#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// How the desktop judges and orders files, for the Services client's look into selected
// folders: GIO's content types over the shared MIME database, GLib's file-name order.
namespace platform {

// isAudioFile: the desktop takes the regular file at `path` (a link is followed) for audio: its
// content type, guessed from its name and, when the name leaves it open, from its first bytes,
// is an audio type (audio/*), and not a playlist (M3U, PLS and the like, which the MIME
// database files under audio/ too but hold only names of other files). False when the file
// cannot be read.
bool isAudioFile(const std::filesystem::path& path);

// isOtherThanMedia: the desktop takes the regular file at `path` (a link is followed) for
// something that is neither audio nor video (video/*, whose sound converts): a text file, a
// picture, a playlist. False when the file cannot be looked at, or is no regular file: the
// converter says why it cannot convert that one.
bool isOtherThanMedia(const std::filesystem::path& path);

// fileNameOrderKey: a key that orders names as the file managers list them, in the user's
// collation (LC_COLLATE) with runs of digits read as numbers ("Track 2" before "Track 10").
// Names that are not valid UTF-8 are ordered by their valid part; the raw bytes break ties.
std::string fileNameOrderKey(std::string_view name);

}  // namespace platform
