/*
 * Answers questions about this process and its surroundings: the home directory (an absolute HOME,
 * else the user database's entry for the real user id, else "/"), its own id, whether another id
 * is alive, and the wall-clock time in seconds counted from 2001-01-01 UTC.
 */
#include <pwd.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/files.h"

namespace platform {
namespace {

// Seconds from 1970-01-01 to 2001-01-01, both 00:00:00 UTC.
constexpr double kReferenceDateOffset = 978307200.0;

std::filesystem::path userDatabaseHome() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no size; 16384 bytes are then the first guess.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit: the buffer doubles, e.g. 16384 to 32768 and on, up to 1
    // MiB; past that found stays null and "/" is returned.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (found != nullptr && found->pw_dir != nullptr) return found->pw_dir;
    // No user record at all: "/" keeps every derived location absolute.
    return "/";
  }
}

}  // namespace

std::filesystem::path homeDirectory() {
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): nobody sets it
  return homeDirectoryFor(home != nullptr ? std::optional<std::string_view>(home) : std::nullopt);
}

std::filesystem::path homeDirectoryFor(std::optional<std::string_view> homeVariable) {
  // A relative or empty HOME counts as unset.
  if (homeVariable && homeVariable->starts_with('/')) return *homeVariable;
  return userDatabaseHome();
}

std::int32_t processId() {
  return static_cast<std::int32_t>(::getpid());
}

bool processExists(std::int32_t pid) {
  // Signal 0 only asks; EPERM means it runs under another account.
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

double secondsSinceReferenceDate() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // E.g. tv_sec 978307260 with tv_nsec 500000000 gives 60.5.
  return static_cast<double>(now.tv_sec) - kReferenceDateOffset +
         static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace platform
