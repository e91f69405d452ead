#pragma once

#include <filesystem>
#include <optional>

// Whether the installed Dolphin loads the package's plugin. Dolphin on KDE Frameworks 5 is a
// Qt 5 program and loads file item actions from Qt 5's plugins/kf5/kfileitemaction; on KDE
// Frameworks 6 (Dolphin 24.02 and later) a Qt 6 program that loads them from Qt 6's
// plugins/kf6/kfileitemaction and refuses a Qt 5 plugin. A package of one Debian release left
// on a system upgraded to the next has its plugin in the other Qt's folder: a home there needs
// its own service menu.
namespace host {

// qtMajorVersion: 5 or 6, by the Qt core library (libQt5Core.so.5, libQt6Core.so.6) that the
// ELF program at `program` names among the libraries it needs; nullopt for a file that is not
// there, not an ELF program of this machine's byte order, or needs neither.
std::optional<int> qtMajorVersion(const std::filesystem::path& program);

// DolphinPlugins: the Dolphin the desktop runs and where the package keeps its plugin for each.
struct DolphinPlugins {
  std::filesystem::path dolphin;    // the first `dolphin` on PATH; empty: none installed
  std::filesystem::path kf5Plugin;  // the plugin as Qt 5's KIO finds it (empty: none)
  std::filesystem::path kf6Plugin;  // the plugin as Qt 6's KIO finds it (empty: none)
  int packagedQtMajor = 0;          // the Qt of the release the package was built on
};

// dolphinPlugins: the installed Dolphin and the package's places, for this system.
DolphinPlugins dolphinPlugins();

// dolphinLoadsPlugin: the package's plugin for the Qt of `plugins.dolphin` is installed. A
// Dolphin that is not installed (or not read) is taken to be the one of the package's own
// release, the one it would install alongside the package.
bool dolphinLoadsPlugin(const DolphinPlugins& plugins);

}  // namespace host
