#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"

// The settings file, $XDG_CONFIG_HOME/tonebrook/settings.ini, in the key-file form desktop
// programs use (GLib's GKeyFile reads and writes it). The converter reads it at the start of
// each request, the command line and the preferences window change it.
namespace settings {

// settingsPath: $XDG_CONFIG_HOME/tonebrook/settings.ini when XDG_CONFIG_HOME is absolute, else
// <home>/.config/tonebrook/settings.ini (home by platform::homeDirectory's rule).
std::filesystem::path settingsPath();

// FaultReport receives one line for each thing in the file that was not used.
using FaultReport = std::function<void(std::string_view line)>;

// loadSettings reads the file at `path` and never fails: a missing file gives the defaults
// quietly; a file that cannot be read or is no key file gives the defaults and one report; each
// value that is not allowed gives that key's default and one report. Keys and groups it does
// not know are left alone. "folder" without a folder to go to counts as not allowed.
Settings loadSettings(const std::filesystem::path& path, const FaultReport& report);

// settingsText: `chosen` in the file's form, every key with its value, each under a comment
// saying what it takes and its default.
std::string settingsText(const Settings& chosen);

// setSetting checks `value` for the key named "group.name" (as `mp3.quality`) and writes it
// into the file at `path`. A name that is no key, a value the key does not take, or an output
// location of "folder" with no folder chosen give the one-line refusal, and nothing is written.
// The file is rewritten whole in one step (a temporary file renamed over it) with its other
// keys, groups and comments, keeping its mode (0600 for a new file, in a folder made 0700 when
// missing); writers in several processes take turns. Throws platform::Error when the file
// cannot be read as a key file (it is then left as it is) or cannot be written.
[[nodiscard]] std::optional<std::string> setSetting(const std::filesystem::path& path,
                                                    std::string_view dotted,
                                                    std::string_view value);

}  // namespace settings
