/*
 * Keeps every key's value as text in a map keyed by "group.name", filled with the defaults at
 * construction. The typed readers turn that text into enums, a job count and a variant, and any
 * text they do not match falls to the last case. The free functions combine these readers to give
 * the encoder arguments and the place where outputs go.
 */
#include "settings/settings.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "settings/keys.h"

namespace settings {

Settings::Settings() {
  // Every key gets an entry here, so value and assign throw only for a name that keys() does not
  // hold.
  for (const Key& key : keys()) values_.emplace(key.dotted(), key.defaultValue);
}

const std::string& Settings::value(std::string_view dotted) const {
  const auto found = values_.find(dotted);
  if (found == values_.end()) throw std::out_of_range("no setting " + std::string(dotted));
  return found->second;
}

void Settings::assign(std::string_view dotted, std::string value) {
  const auto found = values_.find(dotted);
  if (found == values_.end()) throw std::out_of_range("no setting " + std::string(dotted));
  found->second = std::move(value);
}

const std::string& Settings::formatValue(const FinderConversion::Format& format) const {
  return value(formatKey(format));
}

OutputLocation Settings::outputLocation() const {
  const std::string& location = value(kOutputLocation);
  if (location == kSubfolder) return OutputLocation::subfolder;
  if (location == kFolder) return OutputLocation::folder;
  return OutputLocation::beside;
}

OriginalsAfter Settings::originalsAfter() const {
  return value(kOriginalsAfter) == kTrash ? OriginalsAfter::trash : OriginalsAfter::keep;
}

unsigned Settings::parallelJobs() const {
  // std::stoul throws on text that is no number. A stored 0 falls through to the core count below.
  const unsigned chosen = static_cast<unsigned>(std::stoul(value(kJobsParallel)));
  if (chosen > 0) return chosen;
  // hardware_concurrency may not know (0): one job then, as before settings.
  return std::max(1U, std::thread::hardware_concurrency());
}

LoudnessTags Settings::loudnessTags() const {
  const std::string& tags = value(kLoudnessTags);
  if (tags == kTrack) return LoudnessTags::track;
  if (tags == kAlbum) return LoudnessTags::album;
  return LoudnessTags::off;
}

const FinderConversion::FormatVariant* Settings::chosenVariant(
    const FinderConversion::Format& format) const {
  const FinderConversion::FormatVariant* variant = format.variant;
  // A variant needs at least two choices, because only its second choice selects it.
  if (variant == nullptr || variant->choices.size() < 2) return nullptr;
  // ogg.codec equal to choices[1] picks the variant. choices[0], or any other text, keeps the
  // format's own setting.
  return value(variantChoiceKey(format)) == variant->choices[1] ? variant : nullptr;
}

std::vector<std::string> encoderArgumentsFor(const FinderConversion::Format& format,
                                             const Settings& chosen,
                                             FinderConversion::SourceDepth source) {
  if (const FinderConversion::FormatVariant* variant = chosen.chosenVariant(format)) {
    // The variant's setting reads its own key (variantSettingKey), not the format's key.
    return variant->setting.encoderArguments(chosen.value(variantSettingKey(format)), source);
  }
  return format.setting.encoderArguments(chosen.formatValue(format), source);
}

bool asksForSourceDepth(const FinderConversion::Format& format, const Settings& chosen) {
  // Once a variant is chosen the source depth is never asked for, whatever the variant's setting.
  if (chosen.chosenVariant(format) != nullptr) return false;
  return format.setting.asksForSourceDepth(chosen.formatValue(format));
}

OutputPlace outputPlaceFor(const std::filesystem::path& inputFolder, const Settings& chosen) {
  switch (chosen.outputLocation()) {
    case OutputLocation::subfolder:
      return {inputFolder / chosen.subfolder(), true};
    case OutputLocation::folder:
      // Loading never leaves "folder" without one (settings_file.cc); beside is the safe answer.
      if (chosen.folder().empty()) return {inputFolder, false};
      return {chosen.folder(), true};
    case OutputLocation::beside:
      break;
  }
  return {inputFolder, false};
}

}  // namespace settings
