#pragma once

#include <filesystem>

// Whether a home has Tonebrook's add-on, as far as the "Convert to" menus care: the one rule that
// the five file managers' menus, the set-up at login (`Tonebrook --install-addon --if-needed`)
// and the Services client share. A file manager asks on every right-click, so it costs at most
// two stats and starts no process.
namespace filemanagers {

enum class HomeState {
  setUp,          // the home has a receipt: an install put the add-on there
  notSetUp,       // never set up, or its set-up at login has not run yet
  removedByUser,  // `Tonebrook --uninstall-addon` took it out (its record is there, no receipt)
};

// homeStateOf: the state of `home` from the record `--uninstall-addon` leaves in the state root
// and the receipt beside it. The record counts only while there is no receipt, so a home set up
// again (by an install that could not remove the record) is set up. Never throws: a path that
// cannot be looked at counts as absent.
HomeState homeStateOf(const std::filesystem::path& home);

// menuOffered: "Convert to" is offered in a home set up and in a home not set up yet (its first
// choice sets the add-on up, as the login would, and converts), never where the user removed
// the add-on: a menu there could only fail.
constexpr bool menuOffered(HomeState state) {
  return state != HomeState::removedByUser;
}

// setUpOnFirstUse: the Services client sets the add-on up before it calls the conversion service.
constexpr bool setUpOnFirstUse(HomeState state) {
  return state == HomeState::notSetUp;
}

// uninstalledRecordIn, receiptIn: the two files homeStateOf looks at.
std::filesystem::path uninstalledRecordIn(const std::filesystem::path& home);
std::filesystem::path receiptIn(const std::filesystem::path& home);

}  // namespace filemanagers
