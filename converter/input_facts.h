#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/files.h"

namespace host {

// Tags are a file's or a stream's tags as ffmpeg names them ("title", "album_artist", "track"),
// keys in lower case (ffmpeg compares them without case).
using Tags = std::map<std::string, std::string>;

// ProbedStream is what the converter needs to know of one stream of an input.
struct ProbedStream {
  int index = 0;                 // ffmpeg's stream number in the input
  std::string type;              // "audio", "video"...
  std::string codec;             // "mp3", "aac", "pcm_s16le", "png", "mjpeg"...
  bool attachedPicture = false;  // an embedded picture (cover art), not a video
  int width = 0;                 // of a picture, in pixels; 0 when not known
  int height = 0;
  // bitsPerSample: of integer audio, the depth it holds (ffprobe's bits_per_raw_sample, else
  // bits_per_sample); 0 when unknown or not integer samples.
  int bitsPerSample = 0;
  Tags tags;
  // pictureFault: why the prober would not keep this picture ("too large", "cannot be read");
  // empty when it can be kept or was not checked.
  std::string pictureFault = {};

  bool operator==(const ProbedStream&) const = default;
};

// InputFacts is what ffprobe tells of an input: its container, its streams and its tags.
struct InputFacts {
  std::vector<std::string> containerNames;  // ffmpeg's names of its demuxer: "mov", "mp4", "m4a"...
  std::vector<ProbedStream> streams;
  Tags tags;            // the file's own (format) tags
  double duration = 0;  // in seconds, as ffprobe tells it; 0 when unknown

  // firstAudio: the first audio stream; nullptr when there is none.
  const ProbedStream* firstAudio() const;

  bool operator==(const InputFacts&) const = default;
};

// kProbeTextLimit: what a probe may say of one file; headers and tags are far below it, and a
// file that makes it say more is converted without facts.
inline constexpr std::size_t kProbeTextLimit = std::size_t{1} << 20;

// factsOfProbe reads ffprobe's JSON document (the entries probeInput asks for); nullopt when it
// is not one.
std::optional<InputFacts> factsOfProbe(const std::string& text);

// probeInput asks ffprobe about the file open as `source` (through its descriptor, so the very
// file the converter was given, whatever is at its path now). A few tens of milliseconds: only
// the headers are read. nullopt when ffprobe is missing, fails (not audio ffmpeg knows), takes
// longer than a few seconds or says more than is plausible; the caller converts without facts.
std::optional<InputFacts> probeInput(const platform::RegularFile& source);

// pictureBytes: the bytes of the embedded picture that is stream `streamIndex` of `source`,
// exactly as the file holds them (ffmpeg copies the packet, no re-encoding). nullopt when they
// cannot be read or are implausibly large for cover art (more than 8 MiB).
std::optional<std::vector<std::uint8_t>> pictureBytes(const platform::RegularFile& source,
                                                      int streamIndex);

// alreadyInFormat: the input is already what a conversion to `formatName` (as requests spell
// it: "wav", "mp3", "aac", "flac", "ogg") would make, so converting it would only cost quality
// or time: MP3 audio in an MP3 file, AAC in an MP4/M4A file, FLAC in a FLAC file, Vorbis in an
// Ogg file, PCM in a WAV file. Audio in another container (FLAC in Ogg, MP3 in WAV) is not.
bool alreadyInFormat(const InputFacts& facts, std::string_view formatName);
// showsWithoutSound: a video (a moving picture, not only a cover) with no audio stream.
bool showsWithoutSound(const InputFacts& facts);

}  // namespace host
