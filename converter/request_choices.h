#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "converter/conversion.h"
#include "converter/job.h"
#include "converter/request_files.h"
#include "settings/settings.h"

// A request's choices: the settings read when it was accepted, kept with its taken file so that
// a host that takes the request over converts it as the first host would have, wherever the
// settings file has moved since (the same encoder arguments, and above all the same output
// folder, where the hidden outputs and the placed ones of that request are found again).
namespace host {

// currentSettings: the settings file as it is now (settings::settingsPath); faults are logged.
settings::Settings currentSettings();

// keepChoices writes `chosen` beside the taken request `queueName` in `queue`, as
// steps::choicesName(queueName), a JSON object of groups holding each key's value (like every
// file this host writes into the state root); throws when it cannot be written.
// steps::discard removes it with the taken file.
void keepChoices(platform::Directory& queue, std::string_view queueName,
                 const settings::Settings& chosen);
// choicesOf: the choices kept for the taken request (in the settings file's form where a host
// before kept them so); the defaults when none were kept (a request accepted by a host that
// read no settings converts as it would have). A value that is not allowed is that key's
// default, logged.
settings::Settings choicesOf(const TakenRequest& taken);

// outputFormatFor: how the format named `format` is written with `chosen` (named, so that an
// input already in it is skipped); nullopt for a name that is no format. The one way an
// OutputFormat is made, for the product and its tests alike.
std::optional<OutputFormat> outputFormatFor(std::string_view format,
                                            const settings::Settings& chosen);
// writtenFormatName: the name of what `format` writes with `chosen`, as notifications show it:
// the variant's ("opus", shown "OGG (Opus)") while one is chosen, else `format` itself.
std::string writtenFormatName(std::string_view format, const settings::Settings& chosen);
// outputFolderFor: where the output of `job` goes with `chosen`: for a file found in a chosen
// folder, its place below that folder's tree root; otherwise as for a file chosen on its own.
OutputFolder outputFolderFor(const Job& job, const settings::Settings& chosen);

}  // namespace host
