/*
 * Decides whether a login-time install is needed, formats the lines that install and uninstall
 * print, and runs the uninstall role. olderVersion splits versions into dot-separated parts with
 * partsOf, dropping trailing "0" parts, and compares them one by one with compareParts, as numbers
 * when both parse, else as text. installNeeded reads the receipt, checks that the package, client
 * and bound host still exist, and only then compares versions. runUninstallAddOn retires an idle
 * provider, then under the lifecycle lock removes the add-on and writes the uninstalled record,
 * and after the lock is released writes the autostart opt-out.
 */
#include "installer/addon_setup.h"

#include <charconv>
#include <iostream>
#include <optional>
#include <system_error>

#include "exchange/constants.h"
#include "exchange/record_files.h"
#include "installer/addon_removal.h"
#include "lifetime/finder_provider_lifetime.h"
#include "platform/core/error.h"
#include "platform/desktop/bundle.h"

namespace host {
namespace {

namespace fs = std::filesystem;

std::vector<std::string_view> partsOf(std::string_view version) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t dot = version.find('.');
    // With no dot left, substr(0, npos) takes the rest of the text as the last part.
    parts.push_back(version.substr(0, dot));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  while (parts.size() > 1 && parts.back() == "0") parts.pop_back();
  return parts;
}

std::optional<unsigned long long> numberIn(std::string_view part) {
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // For an unsigned type from_chars accepts only digits, so "+1", "-1", " 1", "1a", an empty part
  // or a value beyond unsigned long long all give nullopt.
  if (error != std::errc() || end != part.data() + part.size() || part.empty()) return std::nullopt;
  return value;
}

// partBefore: -1, 0 or 1 as `a` sorts before, with or after `b`.
int compareParts(std::string_view a, std::string_view b) {
  const std::optional<unsigned long long> x = numberIn(a);
  const std::optional<unsigned long long> y = numberIn(b);
  if (x && y) return *x < *y ? -1 : (*x > *y ? 1 : 0);
  // Once either part is not a number, both compare as text byte by byte: "10" against "9b" puts
  // "10" first, because '1' sorts before '9'.
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool present(const fs::path& path) {
  std::error_code error;
  // A dangling link counts as present; an error while reading the status counts as absent.
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

bool olderVersion(std::string_view installed, std::string_view offered) {
  const std::vector<std::string_view> a = partsOf(installed);
  const std::vector<std::string_view> b = partsOf(offered);
  // A part missing on one side compares as "0". Example: "1.2" against "1.10" gives 1 = 1, then 2
  // < 10 as numbers, so true; "1.0" against "1" trims both to {"1"}, so false. Equal versions are
  // never older.
  for (std::size_t at = 0; at < a.size() || at < b.size(); ++at) {
    const int order = compareParts(at < a.size() ? a[at] : "0", at < b.size() ? b[at] : "0");
    if (order != 0) return order < 0;
  }
  return false;
}

bool installNeeded(const fs::path& package, const EntryLocations& locations) {
  FinderConversion::Receipt receipt;
  try {
    receipt = FinderConversion::read<FinderConversion::Receipt>(FinderConversion::stateRoot() /
                                                                FinderConversion::names::kReceipt);
  } catch (const std::exception&) {
    // A missing or unreadable receipt throws, and any such exception means a fresh install.
    return true;
  }
  if (!present(FinderConversion::servicesRoot() / FinderConversion::serviceName) ||
      !present(locations.client())) {
    return true;
  }
  const std::optional<fs::path> bound =
      receipt.appPath ? receipt.appPath->filePath() : std::nullopt;
  // No bound path in the receipt, or a host that is no longer there, needs an install.
  if (!bound || !present(*bound)) return true;
  const std::optional<platform::Bundle> offered = platform::Bundle::open(package);
  const std::optional<std::string> version =
      offered ? offered->infoString("CFBundleVersion") : std::nullopt;
  // A package that cannot be opened or has no CFBundleVersion gives nullopt here and so false: an
  // offer whose version is unknown never forces a reinstall.
  return version && olderVersion(receipt.payloadVersion, *version);
}

std::string installReport(const fs::path& package, const fs::path& hostBundle,
                          const EntryLocations& locations) {
  const std::optional<platform::Bundle> addOn = platform::Bundle::open(package);
  const std::string version =
      (addOn ? addOn->infoString("CFBundleVersion") : std::nullopt).value_or("unknown");
  std::string report = "Installed Tonebrook Quick Conversion " + version + " for " +
                       platform::homeDirectory().string() + ", bound to " + hostBundle.string() +
                       ":\n";
  // Only paths present after the install are listed, so the report shows what exists rather than
  // what this run wrote.
  const auto line = [&](std::string_view what, const fs::path& path) {
    if (present(path)) report += "  " + std::string(what) + path.string() + "\n";
  };
  line("add-on package:   ", FinderConversion::servicesRoot() / FinderConversion::serviceName);
  line("Services client:  ", locations.client());
  line("bus activation:   ", locations.activationFile());
  line("Nautilus scripts: ", locations.nautilusScripts());
  line("Dolphin menu:     ", locations.serviceMenu());
  line("application:      ", locations.applicationEntry());
  line("preferences:      ", locations.preferencesEntry());
  return report;
}

std::string uninstallReport(const std::vector<fs::path>& removed) {
  // An empty list means nothing was removed, which is reported as not installed.
  if (removed.empty()) return std::string(kNotInstalledSentence) + "\n";
  std::string report = "Removed Tonebrook Quick Conversion from " +
                       platform::homeDirectory().string() + " (queued work and outputs stay):\n";
  for (const fs::path& path : removed) report += "  " + path.string() + "\n";
  return report;
}

int runUninstallAddOn(const std::vector<std::string>& arguments) {
  if (!arguments.empty()) {
    std::cerr << "Usage: Tonebrook --uninstall-addon\n" << std::flush;
    return 1;
  }
  try {
    // The provider is retired before the lock is taken, and removal runs under the lock
    // afterwards.
    FinderProviderLifetime::retireIdle(FinderConversion::stateRoot());
    std::vector<fs::path> removed;
    {
      // The lock's scope ends after the record is written, so the opt-out is written without the
      // lock; an exception at any step skips the steps after it and the handlers return 1.
      auto lock = FinderConversion::LifecycleLock::acquire(FinderConversion::stateRoot());
      removed = removeAddOn(entryLocations());
      writeUninstalledRecord();
    }
    writeAutostartOptOut();
    std::cout << uninstallReport(removed) << std::flush;
    return 0;
  } catch (const platform::Error& error) {
    // platform::Error is handled first so that its own description is printed.
    std::cerr << error.description() << "\n" << std::flush;
  } catch (const std::exception& error) {
    std::cerr << "The add-on could not be removed: " << error.what() << "\n" << std::flush;
  }
  return 1;
}

}  // namespace host
