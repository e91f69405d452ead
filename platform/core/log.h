#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/uuid.h"

namespace platform {

// How much an event matters, in the journal's terms.
enum class LogPriority { error, warning, notice };

// Log is where a process records what went wrong: one line per event, with the request it
// concerns when there is one. Its standard streams are often /dev/null, so this is the only
// trace a fault leaves. Implementations may be called from any thread.
class Log {
 public:
  virtual ~Log() = default;
  // write records one event. `message` may hold any bytes: logLine makes it one line of UTF-8.
  virtual void write(LogPriority priority, std::string_view message,
                     const std::optional<Uuid>& request) = 0;
};

// shownText is `text` made safe to show on one line of a journal or a terminal: valid UTF-8
// (invalid bytes replaced by U+FFFD) with every control character written out as \n, \t or
// \xHH, the C0 controls, DEL and the C1 controls U+0080 to U+009F alike (a terminal reads an
// ESC or a CSI as the start of a command). Everything else is left as it is.
std::string shownText(std::string_view text);

// logLine is the text of one event: shownText(message), then " (request <ID>)" when a request
// is given.
std::string logLine(std::string_view message, const std::optional<Uuid>& request);

// makeSystemLog is the user's log on this platform, under `identifier` (the program's name).
// Defined by the desktop backend the build links (platform_linux: the user's journal through
// sd-journal, standard error when there is no journal).
std::unique_ptr<Log> makeSystemLog(std::string identifier);

}  // namespace platform
