#pragma once

#include <string>
#include <string_view>
#include <vector>

// The settings roles of the Tonebrook host program: show the effective settings, change one,
// open the preferences window.
namespace settings {

inline constexpr std::string_view kSettingsOption = "--settings";
inline constexpr std::string_view kSetOption = "--set";
inline constexpr std::string_view kPreferencesOption = "--preferences";
inline constexpr std::string_view kPreferencesProgram = "tonebrook-preferences";

// kSettingsUsage: the usage lines of these roles, after "usage: " or its indent.
inline constexpr const char* kSettingsUsage =
    "Tonebrook --settings\n"
    "       Tonebrook --set KEY=VALUE\n"
    "       Tonebrook --preferences\n";
inline constexpr const char* kSettingsHelp =
    "  --settings           print the effective settings ($XDG_CONFIG_HOME/tonebrook/\n"
    "                       settings.ini, defaults included) in the file's form\n"
    "  --set KEY=VALUE      check VALUE for KEY (as mp3.quality=cbr-320) and write it to the\n"
    "                       settings file; a bad key or value is refused (exit status 2)\n"
    "  --preferences        open the Tonebrook Preferences window\n";

// runShowSettings: "--settings": the effective settings on standard output (status 0); what
// the file holds that is not used is told on standard error, one line each.
int runShowSettings(const std::vector<std::string>& arguments);
// runSetSetting: "--set KEY=VALUE": 0 when written; 2 with one line on standard error naming
// the allowed keys or values when refused; 1 when the file cannot be read or written.
int runSetSetting(const std::vector<std::string>& arguments);
// runOpenPreferences: "--preferences": becomes the bundle's preferences program
// (Contents/Helpers/tonebrook-preferences); 1 when it cannot be started.
int runOpenPreferences(const std::vector<std::string>& arguments);

}  // namespace settings
