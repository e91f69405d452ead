/*
 * Notices that the host bundle the home's receipt names has vanished, then undoes the home
 * install. goneHost reads the receipt from the state root and reports its appPath only when
 * nothing exists at that path. takeOutIfHostGone then retires the idle provider, takes the
 * lifecycle lock and removes the add-on entries, and its returned sentence says whether that
 * removal finished.
 */
#include "services/host_gone.h"

#include <filesystem>
#include <system_error>

#include "exchange/constants.h"
#include "exchange/record_files.h"
#include "installer/addon_removal.h"
#include "lifetime/finder_provider_lifetime.h"

namespace services {
namespace {

namespace fs = std::filesystem;

// goneHost: the host bundle the home's receipt names, when nothing is at its path any longer.
std::optional<fs::path> goneHost() {
  // Any exception while reading the receipt, such as one that is missing or unreadable, counts as
  // "host not gone".
  try {
    const auto receipt = FinderConversion::read<FinderConversion::Receipt>(
        FinderConversion::stateRoot() / FinderConversion::names::kReceipt);
    std::optional<fs::path> host = receipt.appPath ? receipt.appPath->filePath() : std::nullopt;
    std::error_code error;
    // symlink_status is used so that a link left at the path, even a dangling one, counts as
    // present.
    if (!host || fs::exists(fs::symlink_status(*host, error))) return std::nullopt;
    return host;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> takeOutIfHostGone() {
  const std::optional<fs::path> host = goneHost();
  if (!host) return std::nullopt;
  const std::string gone =
      "Tonebrook is no longer installed: \u201c" + host->string() + "\u201d is gone.";
  try {
    // The provider is retired before the lock is taken. The lock lives until return, so the
    // removal runs under it.
    FinderProviderLifetime::retireIdle(FinderConversion::stateRoot());
    auto lock = FinderConversion::LifecycleLock::acquire(FinderConversion::stateRoot());
    host::removeAddOn(host::entryLocations());
    return gone + " Its entries were removed from this home.";
  } catch (const std::exception&) {
    return gone;
  }
}

}  // namespace services
