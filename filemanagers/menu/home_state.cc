/*
 * Tells from two files in the home's state root whether the add-on is set up, was removed by the
 * user or is not set up yet.
 */
#include "filemanagers/menu/home_state.h"

#include <system_error>

#include "exchange/constants.h"

namespace filemanagers {
namespace {

namespace fs = std::filesystem;

// symlink_status makes a dangling link count as present; an error yields a not-found status, so
// the path counts as absent.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

fs::path uninstalledRecordIn(const fs::path& home) {
  return home / FinderConversion::kStateRootInHome / FinderConversion::names::kUninstalled;
}

fs::path receiptIn(const fs::path& home) {
  return home / FinderConversion::kStateRootInHome / FinderConversion::names::kReceipt;
}

HomeState homeStateOf(const fs::path& home) {
  const bool receipt = present(receiptIn(home));
  // A receipt outranks the uninstalled record, so the record is looked at only when no receipt
  // exists.
  if (receipt) return HomeState::setUp;
  return present(uninstalledRecordIn(home)) ? HomeState::removedByUser : HomeState::notSetUp;
}

}  // namespace filemanagers
