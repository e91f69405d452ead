#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "installer/addon_entries.h"

// Taking the add-on out of a home again: what `Tonebrook --uninstall-addon` does, and what the
// home's own copy of the client does once the host it was installed from is gone.
namespace host {

inline constexpr std::string_view kAutostartName = "tonebrook-setup.desktop";

// autostartOptOut: <config>/autostart/tonebrook-setup.desktop ($XDG_CONFIG_HOME when absolute,
// else ~/.config). A file of that name there hides the package's entry of the same name in
// /etc/xdg/autostart for this user (XDG Autostart), so a home that was uninstalled is not set
// up again at the next login.
std::filesystem::path autostartOptOut();
// autostartOptOutText: the opt-out file, Hidden=true, with kApplicationEntryMark.
std::string autostartOptOutText();

// removeAddOn removes from the home what an install put there: the add-on package in
// ~/Library/Services (and staged copies killed installers left), the receipt, and then
// removeEntries. Queued requests and their acknowledgements stay. Call it holding the lifecycle
// lock, after the provider retired. Returns the paths removed, in that order.
std::vector<std::filesystem::path> removeAddOn(const EntryLocations& locations);

// removeEntries removes the client and each entry the installer writes, only where the file
// there is one it wrote: a regular file (never a link), and for the entries one that carries
// kApplicationEntryMark or holds what this installer writes for this home (the activation file:
// one that names the add-on's bus name); then the Nautilus scripts' folder when it is left
// empty. Anything else at those names is the user's and stays. Returns the paths removed.
std::vector<std::filesystem::path> removeEntries(const EntryLocations& locations);

// The opt-out: writeAutostartOptOut writes it (atomically); removeAutostartOptOut removes it
// when it carries kApplicationEntryMark (an explicit install undoes an uninstall). Neither
// throws for a file that is not there.
void writeAutostartOptOut();
void removeAutostartOptOut();

// The record that the user removed the add-on (<state root>/uninstalled): the set-up at login and
// the file managers' menus leave such a home alone (filemanagers/menu/home_state.h), where the
// autostart opt-out alone would keep neither a desktop that ignores it nor a menu from setting
// the add-on up again. writeUninstalledRecord writes it (atomically, creating the state root);
// removeUninstalledRecord removes it; neither throws for a record that is not there.
std::string uninstalledRecordText();
void writeUninstalledRecord();
void removeUninstalledRecord();

}  // namespace host
