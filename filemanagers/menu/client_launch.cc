#include "filemanagers/menu/client_launch.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace filemanagers {
namespace {

namespace fs = std::filesystem;

bool executableFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// onSearchPath: the executable `name` in the first absolute folder of `searchPath` that has one.
std::optional<fs::path> onSearchPath(std::string_view searchPath, std::string_view name) {
  std::string_view rest = searchPath;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // An empty or relative PATH entry names the file manager's current folder: never there.
    if (folder.empty() || folder.front() != '/') continue;
    const fs::path candidate = fs::path(folder) / name;
    if (executableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// spawn starts `arguments` in the background; false, with a GLib warning, when it cannot.
bool spawn(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an intermediate child,
  // so no zombie stays with the file manager; its streams stay the file manager's, which go to
  // the journal in a desktop session.
  GError* error = nullptr;
  if (g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                    &error) == FALSE) {
    g_warning("Tonebrook: cannot start %s: %s", arguments.front().c_str(), error->message);
    g_error_free(error);
    return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> findClient(const ClientPlaces& places) {
  if (std::optional<fs::path> found = onSearchPath(places.searchPath, kClientName)) return found;
  if (!places.home.empty()) {
    const fs::path installed = places.home / ".local/bin" / kClientName;
    if (executableFile(installed)) return installed;
  }
  if (executableFile(places.packagedClient)) return places.packagedClient;
  return std::nullopt;
}

ClientPlaces currentPlaces() {
  const char* path = std::getenv("PATH");
  return {.searchPath = path != nullptr ? path : "",
          .home = g_get_home_dir(),
          .packagedClient = TONEBROOK_PACKAGED_CLIENT};
}

std::vector<std::string> clientArguments(const fs::path& client, std::string_view format,
                                         const std::vector<std::string>& paths) {
  std::vector<std::string> arguments = {client.native(), "--notify", std::string(format), "--"};
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  return arguments;
}

bool launchClient(const ClientPlaces& places, std::string_view format,
                  const std::vector<std::string>& paths) {
  const std::optional<fs::path> client = findClient(places);
  if (!client) {
    g_warning("Tonebrook: %s is not installed (not on PATH, in ~/.local/bin or at %s)", kClientName,
              TONEBROOK_PACKAGED_CLIENT);
    return false;
  }
  return spawn(clientArguments(*client, format, paths));
}

bool launchPreferences(const ClientPlaces& places) {
  std::optional<fs::path> host = onSearchPath(places.searchPath, kHostName);
  if (!host && executableFile(TONEBROOK_PACKAGED_HOST)) host = TONEBROOK_PACKAGED_HOST;
  if (!host) {
    g_warning("Tonebrook: %s is not installed (not on PATH or at %s)", kHostName,
              TONEBROOK_PACKAGED_HOST);
    return false;
  }
  return spawn({host->native(), "--preferences"});
}

}  // namespace filemanagers
