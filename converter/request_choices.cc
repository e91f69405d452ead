#include "converter/request_choices.h"

#include <string>

#include "host/log.h"
#include "settings/settings_file.h"

namespace host {

namespace fs = std::filesystem;

settings::Settings currentSettings() {
  return settings::loadSettings(settings::settingsPath(),
                                [](std::string_view line) { logEvent(std::string(line)); });
}

void keepChoices(platform::Directory& queue, std::string_view queueName,
                 const settings::Settings& chosen) {
  queue.writeAtomically(steps::choicesName(queueName), settings::settingsText(chosen));
}

settings::Settings choicesOf(const TakenRequest& taken) {
  const fs::path kept = taken.location.parent_path() / steps::choicesName(taken.queueName);
  return settings::loadSettings(kept, [&](std::string_view line) {
    logEvent(steps::labelOf(taken.queueName) + ": its kept settings: " + std::string(line));
  });
}

std::optional<OutputFormat> outputFormatFor(std::string_view format,
                                            const settings::Settings& chosen) {
  const FinderConversion::Format* row = FinderConversion::findFormat(format);
  if (row == nullptr) return std::nullopt;
  OutputFormat written{std::string(row->extension), settings::encoderArgumentsFor(*row, chosen),
                       std::string(row->name)};
  if (settings::asksForSourceDepth(*row, chosen)) {
    written.depthArguments = row->setting.encoderArguments;
    written.depthValue = chosen.formatValue(*row);
  }
  return written;
}

OutputFolder outputFolderFor(const fs::path& input, const settings::Settings& chosen) {
  const settings::OutputPlace place = settings::outputPlaceFor(input.parent_path(), chosen);
  return {place.folder, place.madeWhenMissing};
}

}  // namespace host
