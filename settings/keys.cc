#include "settings/keys.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "platform/core/log.h"

namespace settings {
namespace {

namespace fs = std::filesystem;

inline constexpr std::array<std::string_view, 3> kLocations = {kBeside, kSubfolder, kFolder};
inline constexpr std::array<std::string_view, 2> kAfter = {kKeep, kTrash};

// Text a key file keeps on one line and every desktop reads: UTF-8 without control characters.
bool plainText(std::string_view value) {
  return g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr) != FALSE &&
         std::none_of(value.begin(), value.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A subfolder is made beside each input: one name, never a path that leads elsewhere.
std::string subfolderFault(std::string_view value) {
  if (value.empty() || value == "." || value == ".." || value.find('/') != std::string::npos ||
      !plainText(value)) {
    return "a folder name";
  }
  return "";
}

// The one output folder: an absolute path, or nothing (not chosen yet).
std::string folderFault(std::string_view value) {
  if (value.empty()) return "";
  if (!fs::path(value).is_absolute() || !plainText(value)) return "an absolute path";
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
  for (const FinderConversion::Format& format : FinderConversion::kFormats) {
    all.push_back(choiceKey(std::string(format.name), std::string(format.setting.key),
                            std::string(format.setting.defaultValue), format.setting.allowed));
  }
  all.push_back(choiceKey("output", "location", "beside", {kLocations}));
  all.push_back(textKey("output", "subfolder", "Converted", subfolderFault,
                        "a folder name (no \"/\", not \".\" or \"..\")"));
  all.push_back(textKey("output", "folder", "", folderFault, "an absolute path, or nothing"));
  all.push_back(choiceKey("originals", "after", "keep", {kAfter}));
  all.push_back(choiceKey("jobs", "parallel", "0", {{}, 0, 64}));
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
  const bool allowed =
      key.textFault != nullptr ? key.textFault(value).empty() : key.allowed.allows(value);
  if (allowed) return std::nullopt;
  // The value is shown as one line of UTF-8, whatever was typed.
  return key.dotted() + " cannot be \"" + platform::logLine(value, std::nullopt) + "\": it takes " +
         key.described();
}

}  // namespace settings
