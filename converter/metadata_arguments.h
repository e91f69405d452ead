#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/input_facts.h"
#include "platform/core/files.h"

namespace host {

// kPictureCommentsDescriptor: the descriptor number ffmpeg gets MetadataArguments'
// pictureComments under (its arguments read it as "file:/dev/fd/4").
inline constexpr int kPictureCommentsDescriptor = 4;

// MetadataArguments say how one conversion keeps its input's tags and cover picture: ffmpeg
// arguments that go after the input ("-i file:/dev/fd/3") and before the encoder's, in place of
// a plain "-vn", and the file to pass as descriptor kPictureCommentsDescriptor when they read
// one (an Ogg output's picture comment, too long for a command line).
struct MetadataArguments {
  std::vector<std::string> arguments;
  std::optional<platform::RegularFile> pictureComments;
  // note: what the output lacks that the input had, for the user ("cover not kept: too
  // large"); empty when nothing.
  std::string note = {};

  // passed: what SpawnOptions::passed needs besides the input (nothing, or the comments file).
  std::map<int, int> passed() const;
};

// metadataArguments for an output in the container of `extension` ("wav", "mp3", "m4a", "flac",
// "ogg") of the input open as `source`, whose probe gave `facts`:
// - the first audio stream is converted, and the input's song tags are kept: the file's own,
//   or the audio stream's where the file holds none (Ogg keeps them there). Container facts that
//   ffmpeg shows as tags (an MP4's brands and handler) are not carried into another file. Track
//   and disc numbers follow the output's custom: "3/12" in ID3, MP4 and RIFF INFO; "3" and a
//   TRACKTOTAL of "12" in Vorbis comments (FLAC, Ogg), from either form in the input.
// - the first embedded picture (the front cover when there are several) of PNG or JPEG is kept
//   where the container holds one: as an ID3v2.3 APIC frame (MP3 is always written as ID3v2.3),
//   an MP4 covr atom, a FLAC PICTURE block or an Ogg METADATA_BLOCK_PICTURE comment. WAV keeps
//   none. A video stream that is a real video, not an attached picture, is never taken.
// Without facts (ffprobe failed) the input converts as it always did: "-vn", ffmpeg's own
// choice of the audio and its own copy of the tags. Never fails: a picture that cannot be read
// is left out, and one the probe found too large or unreadable is left out with a `note`. Reading
// an Ogg output's picture runs ffmpeg on `source` (a few milliseconds).
MetadataArguments metadataArguments(const platform::RegularFile& source,
                                    const std::optional<InputFacts>& facts,
                                    std::string_view extension);

// metadataArguments probes `source` first (probeInput).
MetadataArguments metadataArguments(const platform::RegularFile& source,
                                    std::string_view extension);

}  // namespace host
