#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "exchange/formats.h"

// The keys of the converter's settings file, each with its group, name, default and allowed
// values. The formats' keys come from the format table (exchange/formats.h), where each
// format's presets live; the others are the converter's own.
namespace settings {

// Key is one `[group] name` of the settings file, "group.name" on the command line.
struct Key {
  std::string group;
  std::string name;
  std::string defaultValue;
  // allowed: the values of a word or number key. A text key instead has `textFault`, which
  // says why a value is not allowed ("it takes a folder name...", "" when it is), and
  // `textDescription`.
  FinderConversion::AllowedValues allowed;
  std::string (*textFault)(std::string_view value) = nullptr;
  std::string_view textDescription;

  std::string dotted() const { return group + "." + name; }
  // described: what values the key takes: "16, 24 or source".
  std::string described() const;
};

// keys: every key, in the order the file is shown: the formats in menu order (a format's
// variant keys after its own), then output, originals, jobs and loudness.
std::span<const Key> keys();

// findKey: the key named "group.name"; nullptr for any other text.
const Key* findKey(std::string_view dotted);

// Key names of the converter's own settings and their values.
inline constexpr std::string_view kOutputLocation = "output.location";
inline constexpr std::string_view kOutputSubfolder = "output.subfolder";
inline constexpr std::string_view kOutputFolder = "output.folder";
inline constexpr std::string_view kOriginalsAfter = "originals.after";
inline constexpr std::string_view kJobsParallel = "jobs.parallel";
inline constexpr std::string_view kBeside = "beside";
inline constexpr std::string_view kSubfolder = "subfolder";
inline constexpr std::string_view kFolder = "folder";
inline constexpr std::string_view kKeep = "keep";
inline constexpr std::string_view kTrash = "trash";
inline constexpr std::string_view kLoudnessTags = "loudness.tags";
inline constexpr std::string_view kOff = "off";
inline constexpr std::string_view kTrack = "track";
inline constexpr std::string_view kAlbum = "album";

// formatKey: "mp3.quality" for the format's one setting.
std::string formatKey(const FinderConversion::Format& format);
// variantKeys: "ogg.codec" and "ogg.opus-bitrate" for a format with a variant.
std::string variantChoiceKey(const FinderConversion::Format& format);
std::string variantSettingKey(const FinderConversion::Format& format);

// keyFault: the one-line refusal for a name that is no key, naming every key.
std::string keyFault(std::string_view dotted);
// valueFault: nullopt when `key` takes `value`, else the one-line refusal naming the allowed
// values: `mp3.quality cannot be "x": it takes vbr-0, ... or cbr-320`, or what the file system
// cannot hold: `output.subfolder cannot be "...": a folder name can be at most 255 bytes long;
// this one is 300`.
std::optional<std::string> valueFault(const Key& key, std::string_view value);

}  // namespace settings
