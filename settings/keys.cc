#include "settings/keys.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <vector>

#include "platform/core/log.h"
#include "settings/library_outputs.h"

namespace settings {
namespace {

namespace fs = std::filesystem;

inline constexpr std::array<std::string_view, 3> kLocations = {kBeside, kSubfolder, kFolder};
inline constexpr std::array<std::string_view, 2> kAfter = {kKeep, kTrash};
inline constexpr std::array<std::string_view, 2> kExisting = {kSkip, kNumber};
inline constexpr std::array<std::string_view, 3> kLoudnessTagsValues = {kOff, kTrack, kAlbum};

// Text a key file keeps on one line and every desktop reads: UTF-8 without control characters.
bool plainText(std::string_view value) {
  return g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr) != FALSE &&
         std::none_of(value.begin(), value.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

constexpr std::string_view kSubfolderDescription = "a folder name (no \"/\", not \".\" or \"..\")";
constexpr std::string_view kFolderDescription = "an absolute path, or nothing";

// What the file systems here hold: NAME_MAX bytes a name, PATH_MAX bytes a path with its NUL.
constexpr std::size_t kLongestName = NAME_MAX;
// The one output folder leaves room for a "/" and any file name, so that every output fits.
constexpr std::size_t kLongestFolder = PATH_MAX - 1 - 1 - NAME_MAX;

// A subfolder is made beside each input: one name, never a path that leads elsewhere.
std::string subfolderFault(std::string_view value) {
  if (value.empty() || value == "." || value == ".." || value.find('/') != std::string::npos ||
      !plainText(value)) {
    return "it takes " + std::string(kSubfolderDescription);
  }
  if (value.size() > kLongestName) {
    return "a folder name can be at most " + std::to_string(kLongestName) +
           " bytes long; this one is " + std::to_string(value.size());
  }
  return "";
}

// The one output folder: an absolute path, or nothing (not chosen yet).
std::string folderFault(std::string_view value) {
  if (value.empty()) return "";
  if (!fs::path(value).is_absolute() || !plainText(value)) {
    return "it takes " + std::string(kFolderDescription);
  }
  for (const fs::path& part : fs::path(value)) {
    if (part.native().size() > kLongestName) {
      return "each folder name in it can be at most " + std::to_string(kLongestName) +
             " bytes long; one is " + std::to_string(part.native().size());
    }
  }
  if (value.size() > kLongestFolder) {
    return "its path can be at most " + std::to_string(kLongestFolder) +
           " bytes long, to leave room for the names of the files in it; this one is " +
           std::to_string(value.size());
  }
  return "";
}

Key choiceKey(std::string group, std::string name, std::string defaultValue,
              FinderConversion::AllowedValues allowed) {
  return Key{std::move(group), std::move(name), std::move(defaultValue), allowed, nullptr, {}};
}
Key textKey(std::string group, std::string name, std::string defaultValue,
            std::string (*fault)(std::string_view), std::string_view description) {
  return Key{std::move(group), std::move(name), std::move(defaultValue), {}, fault, description};
}

std::vector<Key> makeKeys() {
  std::vector<Key> all;
  // At most three keys a format (its setting, a variant's choice and setting), then seven of the
  // converter's own.
  all.reserve(FinderConversion::kFormats.size() * 3 + 7);
  for (const FinderConversion::Format& format : FinderConversion::kFormats) {
    all.push_back(choiceKey(std::string(format.name), std::string(format.setting.key),
                            std::string(format.setting.defaultValue), format.setting.allowed));
    // A format's variant: which codec the row writes, and the variant's own setting.
    if (const FinderConversion::FormatVariant* variant = format.variant) {
      all.push_back(choiceKey(std::string(format.name), std::string(variant->choiceKey),
                              std::string(variant->choices.front()), {variant->choices}));
      all.push_back(choiceKey(std::string(format.name), std::string(variant->setting.key),
                              std::string(variant->setting.defaultValue),
                              variant->setting.allowed));
    }
  }
  all.push_back(choiceKey("output", "location", "beside", {kLocations}));
  all.push_back(textKey("output", "subfolder", "Converted", subfolderFault, kSubfolderDescription));
  all.push_back(textKey("output", "folder", "", folderFault, kFolderDescription));
  all.push_back(choiceKey("output", "existing", "skip", {kExisting}));
  all.push_back(choiceKey("originals", "after", "keep", {kAfter}));
  all.push_back(choiceKey("jobs", "parallel", "0", {{}, 0, 64}));
  all.push_back(choiceKey("loudness", "tags", "off", {kLoudnessTagsValues}));
  return all;
}

}  // namespace

std::string Key::described() const {
  return textFault != nullptr ? std::string(textDescription) : allowed.described();
}

std::span<const Key> keys() {
  static const std::vector<Key> all = makeKeys();
  return all;
}

const Key* findKey(std::string_view dotted) {
  for (const Key& key : keys()) {
    if (key.dotted() == dotted) return &key;
  }
  return nullptr;
}

std::string formatKey(const FinderConversion::Format& format) {
  return std::string(format.name) + "." + std::string(format.setting.key);
}

std::string variantChoiceKey(const FinderConversion::Format& format) {
  return std::string(format.name) + "." + std::string(format.variant->choiceKey);
}

std::string variantSettingKey(const FinderConversion::Format& format) {
  return std::string(format.name) + "." + std::string(format.variant->setting.key);
}

std::string keyFault(std::string_view dotted) {
  std::string names;
  const std::span<const Key> all = keys();
  for (std::size_t index = 0; index < all.size(); ++index) {
    if (index > 0) names += index + 1 == all.size() ? " or " : ", ";
    names += all[index].dotted();
  }
  return "\"" + platform::logLine(dotted, std::nullopt) + "\" is not a setting: the settings are " +
         names;
}

std::optional<std::string> valueFault(const Key& key, std::string_view value) {
  std::string why;
  if (key.textFault != nullptr) {
    why = key.textFault(value);
  } else if (!key.allowed.allows(value)) {
    why = "it takes " + key.described();
  }
  if (why.empty()) return std::nullopt;
  // The value is shown as one line of UTF-8, whatever was typed.
  return key.dotted() + " cannot be \"" + platform::logLine(value, std::nullopt) + "\": " + why;
}

}  // namespace settings
