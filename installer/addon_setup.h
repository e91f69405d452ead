#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "installer/addon_entries.h"

// Setting a home up and taking it down again: the decision of `--install-addon --if-needed`
// (run at every login by the package's autostart entry), the lines an install prints, and the
// `--uninstall-addon` role.
namespace host {

inline constexpr std::string_view kIfNeededOption = "--if-needed";
inline constexpr std::string_view kNotInstalledSentence =
    "Tonebrook Quick Conversion was not installed for this user; nothing of it was left to "
    "remove.";

// olderVersion: `installed` comes before `offered`, comparing dot-separated parts as numbers
// where both are digits, else as text; "1.0" and "1.0.0" are the same version.
bool olderVersion(std::string_view installed, std::string_view offered);

// installNeeded is the decision of --if-needed, reading only small files: true when the home has
// no readable receipt, no installed package, no client, a receipt bound to a host that is gone,
// or an add-on older than `package`'s CFBundleVersion. A home bound to another copy of the host
// that is still there, with an add-on as new, is that user's choice and is left alone.
bool installNeeded(const std::filesystem::path& package, const EntryLocations& locations);

// installReport: what an install set up, a few lines for standard output: the add-on's version
// and the host it is bound to, the package, the client, and each entry that is there.
std::string installReport(const std::filesystem::path& package,
                          const std::filesystem::path& hostBundle, const EntryLocations& locations);

// uninstallReport: the lines `--uninstall-addon` prints for the paths it removed.
std::string uninstallReport(const std::vector<std::filesystem::path>& removed);

// runUninstallAddOn is `Tonebrook --uninstall-addon`: asks a running provider to retire (and
// stops with its sentence if it does not), then under the lifecycle lock removes what the
// install put in the home (removeAddOn) and writes the record that the user removed it and the
// autostart opt-out. Prints what it removed;
// 0, or the sentence on standard error and 1.
int runUninstallAddOn(const std::vector<std::string>& arguments);

}  // namespace host
