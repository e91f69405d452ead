/*
 * Removes what an install put into a home, unlinking a file only after checking that the installer
 * wrote it, and manages two markers of an uninstall: the autostart opt-out under the XDG config
 * home and the uninstalled record under the state root. removeAddOn clears staged packages, the
 * installed package and the receipt, then appends whatever removeEntries removed. removeEntries
 * passes each entry through removeIf, which reads the file with textOf and unlinks it only when a
 * predicate accepts the text. Most removals use error_code overloads, so a path that cannot be
 * removed is left out of the returned list rather than raising an error.
 */
#include "installer/addon_removal.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "exchange/constants.h"
#include "exchange/formats.h"
#include "installer/installer.h"
#include "platform/core/directory.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/services_names.h"
#include "platform/core/uuid.h"

namespace host {
namespace {

namespace fs = std::filesystem;
// Read limit for entry texts, 64 × 1024 = 65536 bytes; the client check in removeEntries passes
// its own, larger limit.
constexpr std::uintmax_t kLargestEntry = std::uintmax_t{64} * 1024;

// textOf: the bytes of the regular file `path`; nullopt for a link, anything that is not a
// regular file, or nothing there.
std::optional<std::string> textOf(const fs::path& path, std::uintmax_t limit = kLargestEntry) {
  try {
    platform::RecordRead read = platform::readRecordFile(path, limit);
    // Any status but ok, and any exception from the read, both give nullopt, so callers treat an
    // unreadable file like an absent one and leave it in place.
    if (read.status != platform::RecordRead::Status::ok) return std::nullopt;
    return std::move(read.bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The mark counts only as a whole line that follows a newline, either bare or after "# "; the
// texts this installer writes put it after other lines and end it with "\n".
bool carriesMark(const std::string& text) {
  const std::string mark(kApplicationEntryMark);
  return text.find("\n" + mark + "\n") != std::string::npos ||
         text.find("\n# " + mark + "\n") != std::string::npos;
}

// removeIf unlinks `path` when its text passes `ours`; records it in `removed`.
template <typename Ours>
void removeIf(const fs::path& path, Ours ours, std::vector<fs::path>& removed) {
  const std::optional<std::string> text = textOf(path);
  // Nothing happens unless the file was read and the predicate accepts it; a failed remove leaves
  // `removed` unchanged and raises nothing.
  if (!text || !ours(*text)) return;
  std::error_code error;
  if (fs::remove(path, error)) removed.push_back(path);
}

fs::path configHome() {
  const char* config = std::getenv("XDG_CONFIG_HOME");  // NOLINT(concurrency-mt-unsafe)
  // An unset or relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require, and
  // ~/.config is used instead.
  if (config != nullptr && fs::path(config).is_absolute()) return config;
  return platform::homeDirectory() / ".config";
}

}  // namespace

fs::path autostartOptOut() {
  return configHome() / "autostart" / kAutostartName;
}

std::string autostartOptOutText() {
  // Hidden=true is what makes the desktop skip the system entry of the same name; the final mark
  // line lets removeAutostartOptOut recognize the file as this installer's.
  return "[Desktop Entry]\nType=Application\nName=Tonebrook set-up\n"
         "Comment=Tonebrook was uninstalled for this user: not set up again at login\n"
         "Exec=true\nHidden=true\n" +
         std::string(kApplicationEntryMark) + "\n";
}

std::vector<fs::path> removeEntries(const EntryLocations& locations) {
  std::vector<fs::path> removed;
  // The client is a program, larger than any entry; the name is the installer's.
  if (textOf(locations.client(), std::uintmax_t{64} * 1024 * 1024)) {
    std::error_code error;
    if (fs::remove(locations.client(), error)) removed.push_back(locations.client());
  }
  // Matching a whole "Name=" line means an activation file for some other bus name stays.
  const std::string busName = "\nName=" + std::string(platform::kAddOnPortName) + "\n";
  removeIf(
      locations.activationFile(),
      [&](const std::string& text) { return text.find(busName) != std::string::npos; }, removed);
  for (const FinderConversion::Format& format : FinderConversion::kFormats) {
    // A script counts as this installer's when it is byte for byte what nautilusScriptText writes
    // for this client and format now, or when it carries the mark.
    const std::string written = nautilusScriptText(locations.client(), format.name);
    removeIf(
        locations.nautilusScripts() / nautilusScriptName(format.name),
        [&](const std::string& text) { return text == written || carriesMark(text); }, removed);
  }
  std::error_code error;
  // symlink_status keeps a link to a folder from passing as the folder, and the folder goes only
  // when empty, so scripts the user added keep it; a failing check returns false and ends the
  // chain.
  if (fs::is_directory(fs::symlink_status(locations.nautilusScripts(), error)) &&
      fs::is_empty(locations.nautilusScripts(), error) &&
      fs::remove(locations.nautilusScripts(), error)) {
    removed.push_back(locations.nautilusScripts());
  }
  const std::string menu = serviceMenuText(locations.client());
  removeIf(
      locations.serviceMenu(),
      [&](const std::string& text) { return text == menu || carriesMark(text); }, removed);
  removeIf(locations.applicationEntry(), carriesMark, removed);
  // Left behind, it would keep taking the package's "Tonebrook Preferences" entry's place.
  removeIf(locations.preferencesEntry(), carriesMark, removed);
  return removed;
}

// The order is staged copies, installed package, receipt, then entries, and the returned list
// follows that order.
std::vector<fs::path> removeAddOn(const EntryLocations& locations) {
  std::vector<fs::path> removed;
  const fs::path servicesRoot = FinderConversion::servicesRoot();
  const fs::path installed = servicesRoot / FinderConversion::serviceName;
  removeStagedPackages(servicesRoot);
  std::error_code error;
  // symlink_status makes even a dangling link count as present; this remove_all overload throws on
  // failure, and that exception reaches the caller.
  if (fs::exists(fs::symlink_status(installed, error))) {
    fs::remove_all(installed);  // a link there goes, never what it leads to
    removed.push_back(installed);
  }
  const fs::path receipt = FinderConversion::stateRoot() / FinderConversion::names::kReceipt;
  if (fs::remove(receipt, error)) removed.push_back(receipt);
  for (fs::path& entry : removeEntries(locations)) removed.push_back(std::move(entry));
  return removed;
}

void writeAutostartOptOut() {
  const fs::path optOut = autostartOptOut();
  // The autostart folder may not exist yet, so it is created with mode 0755 before the atomic
  // write.
  platform::createDirectories(optOut.parent_path(), 0755);
  platform::writeFileAtomically(optOut, autostartOptOutText());
}

void removeAutostartOptOut() {
  std::vector<fs::path> removed;
  // Only a file that carries the mark goes, so a user's own file of that name stays; the removed
  // list is discarded.
  removeIf(autostartOptOut(), carriesMark, removed);
}

std::string uninstalledRecordText() {
  return "Tonebrook Quick Conversion was removed from this home with "
         "\"Tonebrook --uninstall-addon\": it is not set up again at login or from a file "
         "manager's menu. \"Tonebrook --install-addon\" sets it up again.\n";
}

void writeUninstalledRecord() {
  const fs::path root = FinderConversion::stateRoot();
  // The state root is readied first so the record has a folder to be written into.
  FinderConversion::prepare(root);
  platform::writeFileAtomically(root / FinderConversion::names::kUninstalled,
                                uninstalledRecordText());
}

void removeUninstalledRecord() {
  std::error_code error;
  // The error code is dropped so that a missing record is not an error.
  fs::remove(FinderConversion::stateRoot() / FinderConversion::names::kUninstalled, error);
}

}  // namespace host
