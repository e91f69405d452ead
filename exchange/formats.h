#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/unicode.h"

// The output formats, each in one row: the name a request carries, the name people see in
// menus and notifications, the extension of its outputs and the ffmpeg arguments that encode
// it. Validation, the file-manager entries, the notifications, the help texts and the converter
// all read this table, so a format is added or changed here alone.
namespace FinderConversion {

struct Format {
  std::string_view name;       // in requests and on the command line: "mp3"
  std::string_view shownName;  // in menus and notifications: "MP3"
  std::string_view extension;  // of its outputs, without the dot: "m4a" for aac
  std::span<const std::string_view> encoderArguments;  // after the input, before the output
};

namespace format_arguments {
inline constexpr std::array<std::string_view, 2> kWav = {"-c:a", "pcm_s16le"};
inline constexpr std::array<std::string_view, 4> kMp3 = {"-c:a", "libmp3lame", "-q:a", "2"};
inline constexpr std::array<std::string_view, 4> kAac = {"-c:a", "aac", "-b:a", "192k"};
inline constexpr std::array<std::string_view, 2> kFlac = {"-c:a", "flac"};
inline constexpr std::array<std::string_view, 4> kOgg = {"-c:a", "libvorbis", "-q:a", "5"};
}  // namespace format_arguments

// kFormats: every output format, in the order menus list them.
inline constexpr std::array<Format, 5> kFormats = {{
    {"wav", "WAV", "wav", format_arguments::kWav},
    {"mp3", "MP3", "mp3", format_arguments::kMp3},
    {"aac", "AAC", "m4a", format_arguments::kAac},
    {"flac", "FLAC", "flac", format_arguments::kFlac},
    {"ogg", "OGG", "ogg", format_arguments::kOgg},
}};

// findFormat: the row named `name` (exactly, as requests spell it); nullptr for any other text.
constexpr const Format* findFormat(std::string_view name) {
  for (const Format& format : kFormats) {
    if (format.name == name) return &format;
  }
  return nullptr;
}

// shownNameOf: how menus and notifications name the format `name`; a name not in the table
// (none a valid request carries) is shown in upper case as it is.
inline std::string shownNameOf(std::string_view name) {
  if (const Format* format = findFormat(name)) return std::string(format->shownName);
  return platform::asciiUpperCase(name);
}

// formatNameList: "wav, mp3, aac, flac or ogg", for help texts.
inline std::string formatNameList() {
  std::string list;
  for (std::size_t index = 0; index < kFormats.size(); ++index) {
    if (index > 0) list += index + 1 == kFormats.size() ? " or " : ", ";
    list += kFormats[index].name;
  }
  return list;
}

}  // namespace FinderConversion
