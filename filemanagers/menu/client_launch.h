#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the menus run the Services client: `tonebrook-services --notify FORMAT -- PATH...`,
// started in the background so that the file manager never waits for a conversion request.
namespace filemanagers {

inline constexpr char kClientName[] = "tonebrook-services";
inline constexpr char kHostName[] = "Tonebrook";

// ClientPlaces: where the client may be, in the order it is looked for: the user's PATH (the
// file manager's own), the home's copy that `Tonebrook --install-addon` puts in ~/.local/bin
// (not on PATH in a session started before the folder existed), then the package's.
struct ClientPlaces {
  std::string searchPath;                // $PATH
  std::filesystem::path home;            // the user's home directory
  std::filesystem::path packagedClient;  // /usr/bin/tonebrook-services
};
// findClient: the first executable regular file named kClientName among the places; nullopt
// when there is none.
std::optional<std::filesystem::path> findClient(const ClientPlaces& places);
// currentPlaces: the places of this process (PATH, GLib's home, the package's client).
ClientPlaces currentPlaces();

// clientArguments: the client's argument vector for `format` and `paths` ("--" before the
// paths, so that a file named "-n" stays a file).
std::vector<std::string> clientArguments(const std::filesystem::path& client,
                                         std::string_view format,
                                         const std::vector<std::string>& paths);

// launchClient starts the client found in `places` on `paths` and returns at once; the child
// is reaped by GLib. When no client is found or the start fails, it says why in a GLib warning
// (the file manager's log: the user's journal) and returns false.
bool launchClient(const ClientPlaces& places, std::string_view format,
                  const std::vector<std::string>& paths);

// launchPreferences starts `Tonebrook --preferences` (the host found on PATH, else the
// package's) and returns at once; false, with a GLib warning, when it cannot be started.
bool launchPreferences(const ClientPlaces& places);

}  // namespace filemanagers
