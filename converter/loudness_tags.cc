/*
 * Turns a Loudness into gain tags for each container and writes them with TagLib. gainTagsFor
 * chooses the names and formats the values: Q7.8 R128 gains for opus, ReplayGain gain and peak
 * pairs for the other containers, lowercase iTunes freeform names for m4a, and none for wav.
 * writeGainTags picks one writer per tag system from the extension, and turns a failed open, a
 * failed save or a thrown exception into fault text. tagTrack joins a meter's result to that write
 * at track scope.
 */
#include "converter/loudness_tags.h"

#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace host {
namespace {

// fixed: `value` with `decimals` digits after the point, whatever the locale.
std::string fixed(double value, int decimals) {
  char text[64];
  const auto written =
      std::to_chars(std::begin(text), std::end(text), value, std::chars_format::fixed, decimals);
  return std::string(text, written.ptr);
}

std::string decibels(double gain) {
  // The sign is always shown: a gain of 3.456 gives "+3.46 dB", and -6.523 gives "-6.52 dB".
  return (gain >= 0 ? "+" : "") + fixed(gain, 2) + " dB";
}

// q78: a gain in 1/256 dB as a 16-bit signed number, as RFC 7845 keeps them.
std::string q78(double gain) {
  // For example, an integrated loudness of -14 LUFS gives a -9 dB gain, which is -2304 steps; the
  // clamp keeps the value within the int16 range.
  const double steps = std::clamp(std::round(gain * 256.0), -32768.0, 32767.0);
  return std::to_string(static_cast<int>(steps));
}

// std::tolower is given an unsigned char, as it requires, so bytes above 127 are safe to pass.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool writeId3(const std::filesystem::path& file, const std::vector<GainTag>& tags) {
  // The false asks TagLib not to read audio properties, since only the tags are touched.
  TagLib::MPEG::File mp3(file.c_str(), false);
  if (!mp3.isValid()) return false;
  // The true creates an ID3v2 tag when the file has none.
  TagLib::ID3v2::Tag* id3 = mp3.ID3v2Tag(true);
  for (const GainTag& tag : tags) {
    const TagLib::String name(tag.name, TagLib::String::UTF8);
    // Every TXXX frame with this description is removed, so exactly one remains after the add.
    while (TagLib::ID3v2::UserTextIdentificationFrame* old =
               TagLib::ID3v2::UserTextIdentificationFrame::find(id3, name)) {
      id3->removeFrame(old);
    }
    // Names and values are ASCII, so Latin1 frame encoding holds them exactly.
    id3->addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(
        name, TagLib::StringList(TagLib::String(tag.value, TagLib::String::UTF8)),
        TagLib::String::Latin1));
  }
  // ID3v2.3, as the conversion wrote it; no ID3v1 tag is added.
  return mp3.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3,
                  TagLib::File::DoNotDuplicate);
}

bool writeMp4(const std::filesystem::path& file, const std::vector<GainTag>& tags) {
  TagLib::MP4::File mp4(file.c_str(), false);
  if (!mp4.isValid() || mp4.tag() == nullptr) return false;
  for (const GainTag& tag : tags) {
    // setItem replaces any item of the same name.
    mp4.tag()->setItem(TagLib::String(tag.name, TagLib::String::UTF8),
                       TagLib::MP4::Item(TagLib::StringList(tag.value)));
  }
  return mp4.save();
}

void addComments(TagLib::Ogg::XiphComment& comments, const std::vector<GainTag>& tags) {
  for (const GainTag& tag : tags) {
    // The final true replaces existing fields of that name instead of adding a second value.
    comments.addField(TagLib::String(tag.name, TagLib::String::UTF8),
                      TagLib::String(tag.value, TagLib::String::UTF8), true);
  }
}

template <typename File>
bool writeXiph(const std::filesystem::path& file, const std::vector<GainTag>& tags) {
  File ogg(file.c_str(), false);
  if (!ogg.isValid() || ogg.tag() == nullptr) return false;
  addComments(*ogg.tag(), tags);
  return ogg.save();
}

bool writeFlac(const std::filesystem::path& file, const std::vector<GainTag>& tags) {
  TagLib::FLAC::File flac(file.c_str(), false);
  if (!flac.isValid()) return false;
  // The true creates a Vorbis comment block when the FLAC file has none.
  addComments(*flac.xiphComment(true), tags);
  return flac.save();
}

}  // namespace

std::vector<GainTag> gainTagsFor(std::string_view extension, GainScope scope,
                                 const Loudness& loudness) {
  const std::string scopeName = scope == GainScope::track ? "TRACK" : "ALBUM";
  if (extension == "opus") {
    // For example, -16 LUFS gives -23 - (-16) = -7 dB, written as "-1792"; Opus gets no peak tag.
    return {{"R128_" + scopeName + "_GAIN", q78(kR128Reference - loudness.integrated)}};
  }
  if (extension == "wav") return {};
  std::vector<GainTag> tags = {
      {"REPLAYGAIN_" + scopeName + "_GAIN", decibels(kReplayGainReference - loudness.integrated)},
      {"REPLAYGAIN_" + scopeName + "_PEAK", fixed(loudness.truePeak, 6)}};
  if (extension == "m4a") {
    // For example, "REPLAYGAIN_TRACK_GAIN" becomes "----:com.apple.iTunes:replaygain_track_gain".
    for (GainTag& tag : tags) tag.name = "----:com.apple.iTunes:" + lowerCase(tag.name);
  }
  return tags;
}

std::string writeGainTags(const std::filesystem::path& file, std::string_view extension,
                          GainScope scope, const Loudness& loudness) {
  const std::vector<GainTag> tags = gainTagsFor(extension, scope, loudness);
  // A container given no tags counts as written, so wav reports no fault.
  if (tags.empty()) return "";
  bool written = false;
  try {
    if (extension == "mp3") {
      written = writeId3(file, tags);
    } else if (extension == "m4a") {
      written = writeMp4(file, tags);
    } else if (extension == "flac") {
      written = writeFlac(file, tags);
    } else if (extension == "ogg") {
      written = writeXiph<TagLib::Ogg::Vorbis::File>(file, tags);
    } else if (extension == "opus") {
      written = writeXiph<TagLib::Ogg::Opus::File>(file, tags);
    } else {
      return "the container keeps no loudness tags";
    }
  } catch (const std::exception& failure) {
    return std::string("the tags could not be written: ") + failure.what();
  }
  return written ? "" : "the tags could not be written";
}

TrackLoudness tagTrack(LoudnessMeter& meter, const std::filesystem::path& file,
                       std::string_view extension) {
  // result joins the meter's reading thread, so ffmpeg must have closed its end of the pipe first.
  std::optional<Loudness> measured = meter.result();
  if (!measured) return {std::nullopt, "loudness not measured: " + meter.fault()};
  std::string fault = writeGainTags(file, extension, GainScope::track, *measured);
  if (!fault.empty()) return {std::nullopt, "loudness tags not written: " + fault};
  return {std::move(measured), ""};
}

}  // namespace host
