#include "converter/request_choices.h"

#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "host/log.h"
#include "platform/core/files.h"
#include "settings/keys.h"
#include "settings/library_outputs.h"
#include "settings/settings_file.h"

namespace host {

namespace fs = std::filesystem;

settings::Settings currentSettings() {
  return settings::loadSettings(settings::settingsPath(),
                                [](std::string_view line) { logEvent(std::string(line)); });
}

namespace {

using Json = nlohmann::json;

// Settings hold a few short values; anything larger is not a kept choice.
constexpr std::uintmax_t kChoicesLimit = std::uintmax_t{64} * 1024;

// choicesOfDocument: the settings `document` holds, each key's value checked as the settings
// file's are; `report` hears what was not used.
settings::Settings choicesOfDocument(const std::string& document,
                                     const settings::FaultReport& report) {
  settings::Settings chosen;
  // Kept by a host that knew no `existing`: it gave a numbered name to an output already there.
  chosen.assign(settings::kOutputExisting, std::string(settings::kNumber));
  const Json kept = Json::parse(document, nullptr, false);
  if (!kept.is_object()) {
    report("not a JSON object; the defaults are used");
    return chosen;
  }
  for (const settings::Key& key : settings::keys()) {
    const auto group = kept.find(key.group);
    if (group == kept.end() || !group->is_object()) continue;
    const auto value = group->find(key.name);
    if (value == group->end()) continue;
    const std::optional<std::string> fault =
        value->is_string() ? settings::valueFault(key, value->get<std::string>())
                           : std::optional<std::string>(key.dotted() + " is not a text");
    if (fault) {
      report(*fault);
      continue;
    }
    chosen.assign(key.dotted(), value->get<std::string>());
  }
  if (chosen.outputLocation() == settings::OutputLocation::folder && chosen.folder().empty()) {
    report("output.location is folder with no folder chosen");
    chosen.assign(settings::kOutputLocation, settings::Settings().value(settings::kOutputLocation));
  }
  return chosen;
}

}  // namespace

void keepChoices(platform::Directory& queue, std::string_view queueName,
                 const settings::Settings& chosen) {
  Json document = Json::object();
  for (const settings::Key& key : settings::keys()) {
    document[key.group][key.name] = chosen.value(key.dotted());
  }
  // Not flushed: the answer written next is, and only a power cut between the two could lose
  // this copy (the request then converts with the defaults); flushing it held every answer back
  // by two more syncs.
  queue.writeAtomically(steps::choicesName(queueName), document.dump(),
                        platform::Durability::unflushed);
}

settings::Settings choicesOf(const TakenRequest& taken) {
  const fs::path folder = taken.location.parent_path();
  const settings::FaultReport report = [&](std::string_view line) {
    logEvent(steps::labelOf(taken.queueName) + ": its kept settings: " + std::string(line));
  };
  const fs::path kept = folder / steps::choicesName(taken.queueName);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(kept, error))) {
    // Kept by a host from before they were JSON, or none kept: such a host numbered an output
    // whose name was taken, and so does the rest of its request.
    settings::Settings older =
        settings::loadSettings(folder / steps::olderChoicesName(taken.queueName), report);
    older.assign(settings::kOutputExisting, std::string(settings::kNumber));
    return older;
  }
  try {
    const platform::RecordRead read = platform::readRecordFile(kept, kChoicesLimit);
    if (read.status == platform::RecordRead::Status::ok) {
      return choicesOfDocument(read.bytes, report);
    }
    report("not a regular file of a few bytes; the defaults are used");
  } catch (const std::exception& failure) {
    report(std::string(failure.what()) + "; the defaults are used");
  }
  return {};
}

std::optional<OutputFormat> outputFormatFor(std::string_view format,
                                            const settings::Settings& chosen) {
  const FinderConversion::Format* row = FinderConversion::findFormat(format);
  if (row == nullptr) return std::nullopt;
  OutputFormat written{std::string(row->extension), settings::encoderArgumentsFor(*row, chosen),
                       std::string(row->name)};
  if (const FinderConversion::FormatVariant* variant = chosen.chosenVariant(*row)) {
    written.extension = variant->extension;
    written.name = variant->name;
  }
  // WAV keeps no tags players read for loudness (converter/loudness_tags.h).
  written.measuresLoudness =
      chosen.loudnessTags() != settings::LoudnessTags::off && written.extension != "wav";
  if (settings::asksForSourceDepth(*row, chosen)) {
    written.depthArguments = row->setting.encoderArguments;
    written.depthValue = chosen.formatValue(*row);
  }
  return written;
}

std::string writtenFormatName(std::string_view format, const settings::Settings& chosen) {
  const FinderConversion::Format* row = FinderConversion::findFormat(format);
  const FinderConversion::FormatVariant* variant =
      row != nullptr ? chosen.chosenVariant(*row) : nullptr;
  return std::string(variant != nullptr ? variant->name : format);
}

OutputFolder outputFolderFor(const Job& job, const settings::Settings& chosen) {
  const fs::path folder = job.source.parent_path();
  std::optional<settings::OutputPlace> place;
  if (job.chosenFolder) place = settings::treeOutputPlaceFor(folder, *job.chosenFolder, chosen);
  if (!place) place = settings::outputPlaceFor(folder, chosen);
  return {place->folder, place->madeWhenMissing};
}

}  // namespace host
