/*
 * Implements the three settings options of the host program. Each option checks its arguments
 * first and, when they do not fit, prints a usage line on standard error and returns 2. --settings
 * prints the text of the loaded settings. --set splits its one argument at the first "=" and hands
 * the key and value to setSetting. --preferences replaces this process with the bundle's
 * preferences helper.
 */
#include "settings/command_line.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/core/spawn.h"
#include "platform/desktop/bundle.h"
#include "settings/settings_file.h"

namespace settings {
namespace {

int usage(std::string_view line) {
  std::fprintf(stderr, "usage: Tonebrook %.*s\n", static_cast<int>(line.size()), line.data());
  return 2;
}

void toStandardError(std::string_view line) {
  std::fprintf(stderr, "Tonebrook: %.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace

int runShowSettings(const std::vector<std::string>& arguments) {
  if (!arguments.empty()) return usage("--settings");
  const std::string text = settingsText(loadSettings(settingsPath(), toStandardError));
  std::fwrite(text.data(), 1, text.size(), stdout);
  // A failed flush, such as on a closed pipe, gives exit status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int runSetSetting(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return usage("--set KEY=VALUE");
  const std::string& assignment = arguments[0];
  // Only the first "=" splits, so a value may hold "=" itself: "a.b=x=y" sets a.b to "x=y".
  const std::size_t equals = assignment.find('=');
  if (equals == std::string::npos) return usage("--set KEY=VALUE");
  const std::optional<std::string> refusal =
      setSetting(settingsPath(), std::string_view(assignment).substr(0, equals),
                 std::string_view(assignment).substr(equals + 1));
  if (refusal) {
    toStandardError(*refusal);
    return 2;
  }
  return 0;
}

int runOpenPreferences(const std::vector<std::string>& arguments) {
  if (!arguments.empty()) return usage("--preferences");
  // Replaced, not started beside: this process runs Contents/MacOS/Tonebrook, which a provider
  // takes for a host serving the queue, so it must not stay while the window is open.
  const auto bundle =
      platform::mainBundleOfExecutable(std::filesystem::canonical("/proc/self/exe"));
  platform::replaceProcess({(bundle / "Contents" / "Helpers" / kPreferencesProgram).string()});
}

}  // namespace settings
