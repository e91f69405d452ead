#include "settings/settings_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/core/files.h"
#include "settings/keys.h"

namespace settings {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSettingsDomain = "Tonebrook.Settings";
constexpr unsigned kNewFileMode = 0600;
// Written above a new file's first group, apart from it by an empty line. Written here rather
// than as GKeyFile's top comment: GLib 2.74 (Debian 12) writes that with an empty line after it,
// GLib 2.84 (Debian 13) without, and the file should read the same wherever it was made.
constexpr std::string_view kNewFileComment =
    "# Tonebrook's settings. Every key, its values and its default: Tonebrook --settings,\n"
    "# or man Tonebrook (SETTINGS).\n\n";
constexpr unsigned kFolderMode = 0700;

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHolder = std::unique_ptr<GError, ErrorFree>;
struct TextFree {
  void operator()(gchar* text) const { g_free(text); }
};
using Text = std::unique_ptr<gchar, TextFree>;

KeyFile newKeyFile() {
  return KeyFile(g_key_file_new());
}

// Comments and translations are kept so that a rewrite keeps what the user wrote.
constexpr auto kKeepAll =
    static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);

// The largest settings file read: the keys take a few hundred bytes, comments and
// translations a few more; anything beyond is not this program's file.
constexpr std::uintmax_t kLargestFile = std::uintmax_t{64} * 1024;

// readKeyFile loads `path` into `file`: true when it was read, false when nothing is there;
// why anything else was not read is given in `why`. Only a regular file of at most
// kLargestFile bytes is read, and the open never waits: a FIFO at the place would otherwise
// hold the reader until a writer came, and with it the converter and every request after. A
// symbolic link (settings kept with the user's dotfiles) is followed to the file it names.
bool readKeyFile(GKeyFile* file, const fs::path& path, std::string& why) {
  why.clear();
  platform::RecordRead read;
  try {
    read = platform::readRegularFile(path, kLargestFile);
  } catch (const platform::Error& error) {
    if (error.domain() == platform::kPosixDomain && error.code() == ENOENT) return false;
    why = error.description();
    return false;
  }
  if (read.status == platform::RecordRead::Status::notRegularFile) {
    why = "it is not a regular file";
    return false;
  }
  if (read.status != platform::RecordRead::Status::ok) {
    why = "it is larger than " + std::to_string(kLargestFile / 1024) + " KiB";
    return false;
  }
  GError* raw = nullptr;
  if (g_key_file_load_from_data(file, read.bytes.data(), read.bytes.size(), kKeepAll, &raw) !=
      FALSE) {
    return true;
  }
  const ErrorHolder error(raw);
  why = error->message;
  return false;
}

// readValues: the allowed values of `file` over the defaults, reporting each that is not.
Settings readValues(GKeyFile* file, const fs::path& path, const FaultReport& report) {
  Settings chosen;
  for (const Key& key : keys()) {
    if (g_key_file_has_key(file, key.group.c_str(), key.name.c_str(), nullptr) == FALSE) continue;
    GError* raw = nullptr;
    const Text text(g_key_file_get_string(file, key.group.c_str(), key.name.c_str(), &raw));
    const ErrorHolder error(raw);
    const std::string useDefault = "; the default \"" + key.defaultValue + "\" is used";
    if (error) {
      report(path.string() + ": " + key.dotted() + ": " + error->message + useDefault);
      continue;
    }
    if (const std::optional<std::string> fault = valueFault(key, text.get())) {
      report(path.string() + ": " + *fault + useDefault);
      continue;
    }
    chosen.assign(key.dotted(), text.get());
  }
  return chosen;
}

// locationFault: why `chosen` cannot stand as it is (outputs to a folder nobody chose).
std::optional<std::string> locationFault(const Settings& chosen) {
  if (chosen.outputLocation() == OutputLocation::folder && chosen.folder().empty()) {
    return std::string(kOutputLocation) + " cannot be \"folder\" while " +
           std::string(kOutputFolder) + " is not set: set " + std::string(kOutputFolder) +
           " to an absolute path first";
  }
  return std::nullopt;
}

// FolderTurn holds the flock of the settings file's folder: the file itself is replaced by each
// write, so a lock on it would not be shared by the next writer.
class FolderTurn {
 public:
  explicit FolderTurn(const fs::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) throw platform::errnoError(errno, folder.native());
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int error = errno;
        ::close(fd_);
        throw platform::errnoError(error, folder.native());
      }
    }
  }
  ~FolderTurn() { ::close(fd_); }
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;

 private:
  int fd_;
};

// fileToWrite: the file the settings live in: a symbolic link at `path` (settings kept with
// the user's other dotfiles) is followed, so the link stays and its file is replaced.
fs::path fileToWrite(const fs::path& path) {
  std::error_code error;
  if (fs::is_symlink(path, error) && fs::exists(path, error)) return fs::canonical(path, error);
  return path;
}

unsigned modeToKeep(const fs::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return kNewFileMode;
  return status.st_mode & 07777U;
}

}  // namespace

fs::path settingsPath() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  const fs::path base = configHome != nullptr && fs::path(configHome).is_absolute()
                            ? fs::path(configHome)
                            : platform::homeDirectory() / ".config";
  return base / "tonebrook" / "settings.ini";
}

Settings loadSettings(const fs::path& path, const FaultReport& report) {
  const KeyFile file = newKeyFile();
  std::string why;
  if (!readKeyFile(file.get(), path, why)) {
    if (!why.empty()) {
      report(path.string() + " cannot be read as settings (" + why +
             "); every setting has its default");
    }
    return Settings();
  }
  Settings chosen = readValues(file.get(), path, report);
  if (const std::optional<std::string> fault = locationFault(chosen)) {
    report(path.string() + ": " + *fault + "; the default \"beside\" is used");
    chosen.assign(kOutputLocation, std::string(kBeside));
  }
  return chosen;
}

std::string settingsText(const Settings& chosen) {
  const KeyFile file = newKeyFile();
  for (const Key& key : keys()) {
    g_key_file_set_string(file.get(), key.group.c_str(), key.name.c_str(),
                          chosen.value(key.dotted()).c_str());
    const std::string comment =
        " " + key.described() + "; " +
        (key.defaultValue.empty() ? "not set by default" : "default " + key.defaultValue);
    g_key_file_set_comment(file.get(), key.group.c_str(), key.name.c_str(), comment.c_str(),
                           nullptr);
  }
  gsize length = 0;
  const Text text(g_key_file_to_data(file.get(), &length, nullptr));
  return std::string(text.get(), length);
}

std::optional<std::string> setSetting(const fs::path& path, std::string_view dotted,
                                      std::string_view value) {
  const Key* key = findKey(dotted);
  if (key == nullptr) return keyFault(dotted);
  if (std::optional<std::string> fault = valueFault(*key, value)) return fault;

  const fs::path folder = path.parent_path();
  if (g_mkdir_with_parents(folder.c_str(), static_cast<gint>(kFolderMode)) != 0) {
    throw platform::errnoError(errno, folder.native());
  }
  const FolderTurn turn(folder);
  const fs::path target = fileToWrite(path);
  const KeyFile file = newKeyFile();
  std::string why;
  const bool existed = readKeyFile(file.get(), target, why);
  if (!existed && !why.empty()) {
    throw platform::Error(std::string(kSettingsDomain), 1,
                          target.string() + " cannot be read as settings (" + why +
                              "); mend or remove it: nothing was changed");
  }
  Settings after = readValues(file.get(), target, [](std::string_view) {});
  after.assign(dotted, std::string(value));
  // Only a change of the location or the folder is held to the pair: a file that already
  // names "folder" without one (loaded as "beside") does not block the other keys.
  const bool changesPlace = dotted == kOutputLocation || dotted == kOutputFolder;
  if (std::optional<std::string> fault = locationFault(after); fault && changesPlace) return fault;

  g_key_file_set_string(file.get(), key->group.c_str(), key->name.c_str(),
                        std::string(value).c_str());
  gsize length = 0;
  const Text data(g_key_file_to_data(file.get(), &length, nullptr));
  // A new file says where its keys are told, for whoever opens it in an editor.
  std::string text = existed ? std::string() : std::string(kNewFileComment);
  text.append(data.get(), length);
  GError* raw = nullptr;
  const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                        G_FILE_SET_CONTENTS_DURABLE);
  if (g_file_set_contents_full(target.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                               flags, static_cast<int>(modeToKeep(target)), &raw) == FALSE) {
    const ErrorHolder failed(raw);
    throw platform::Error(std::string(kSettingsDomain), 1,
                          target.string() + ": " + failed->message);
  }
  return std::nullopt;
}

}  // namespace settings
