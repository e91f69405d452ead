#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/loudness_meter.h"

// ReplayGain 2.0 tags, written into a converted file the way its players read them, without
// touching its audio (TagLib rewrites the tags alone):
//   mp3        ID3v2.3 TXXX frames REPLAYGAIN_TRACK_GAIN, _TRACK_PEAK, _ALBUM_GAIN, _ALBUM_PEAK
//   flac, ogg  Vorbis comments of the same names
//   m4a        freeform items ----:com.apple.iTunes:replaygain_track_gain and the rest
//   opus       R128_TRACK_GAIN, R128_ALBUM_GAIN: Q7.8 gains to -23 LUFS (RFC 7845; no peaks)
// Gains are "-6.52 dB" to -18 LUFS, peaks "0.988553" (the true peak, 1.0 being full scale).
// WAV has no tag its players read for loudness, and gets none.
namespace host {

enum class GainScope { track, album };

// GainTag: one tag's name as the container spells it and its value.
struct GainTag {
  std::string name;
  std::string value;
};

// gainTagsFor: the tags `loudness` gives for `scope` in an output of `extension`; none for a
// container without loudness tags (wav).
std::vector<GainTag> gainTagsFor(std::string_view extension, GainScope scope,
                                 const Loudness& loudness);

// writeGainTags writes those tags into `file` (replacing any of the same names, every other
// tag and the cover kept); "" when written, else why not.
std::string writeGainTags(const std::filesystem::path& file, std::string_view extension,
                          GainScope scope, const Loudness& loudness);

// TrackLoudness: what a conversion's meter measured, with its track tags written into the
// output; or no loudness and why (nothing measured, or the tags could not be written).
struct TrackLoudness {
  std::optional<Loudness> loudness;
  std::string fault;
};
// tagTrack, once ffmpeg has ended well: `meter`'s measurement, written into `file`.
TrackLoudness tagTrack(LoudnessMeter& meter, const std::filesystem::path& file,
                       std::string_view extension);

}  // namespace host
