#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/formats.h"

// Settings: the converter's choices, one allowed value for every key of settings/keys.h. A
// default-made Settings holds the defaults, which convert exactly as a converter without
// settings does.
namespace settings {

enum class OutputLocation { beside, subfolder, folder };
enum class OriginalsAfter { keep, trash };
enum class LoudnessTags { off, track, album };

class Settings {
 public:
  Settings();

  // value: the value of the key named "group.name"; throws std::out_of_range for no key.
  const std::string& value(std::string_view dotted) const;
  // assign sets a key's value, unchecked: callers check it with valueFault first.
  void assign(std::string_view dotted, std::string value);

  // formatValue: the chosen value of `format`'s one setting ("vbr-2").
  const std::string& formatValue(const FinderConversion::Format& format) const;
  OutputLocation outputLocation() const;
  const std::string& subfolder() const { return value("output.subfolder"); }
  // folder: the one output folder; empty when none was chosen.
  std::filesystem::path folder() const { return value("output.folder"); }
  OriginalsAfter originalsAfter() const;
  // parallelJobs: how many conversions run at once, 1 to 64 (0 in the file: one per core).
  unsigned parallelJobs() const;
  LoudnessTags loudnessTags() const;
  // chosenVariant: `format`'s variant when its choice key names it (ogg.codec = opus), else
  // nullptr: the row's own codec.
  const FinderConversion::FormatVariant* chosenVariant(
      const FinderConversion::Format& format) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// encoderArgumentsFor: the ffmpeg arguments that encode `format` (or its chosen variant) as
// `chosen` says (after the input, before the output). `source` is the input's depth, needed only
// where asksForSourceDepth(format, chosen) holds.
std::vector<std::string> encoderArgumentsFor(const FinderConversion::Format& format,
                                             const Settings& chosen,
                                             FinderConversion::SourceDepth source = {});
bool asksForSourceDepth(const FinderConversion::Format& format, const Settings& chosen);

// OutputPlace: where the outputs of the inputs in one folder go, and whether the converter
// makes that folder when it is missing (the subfolder and the chosen folder; never the
// input's own folder).
struct OutputPlace {
  std::filesystem::path folder;
  bool madeWhenMissing = false;
};
// outputPlaceFor: the place for outputs of inputs in `inputFolder`: that folder (beside),
// inputFolder/<subfolder> (subfolder) or the chosen folder (folder).
OutputPlace outputPlaceFor(const std::filesystem::path& inputFolder, const Settings& chosen);

}  // namespace settings
