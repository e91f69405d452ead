/*
 * Builds and parses the command line that carries one notification to the notifier helper, and
 * makes the handler that starts that helper for each settled request. notifierCommandLine writes a
 * fixed order: request, wait, an optional replaces id, any undo identifiers, an optional failure
 * flag, then summary, body and item URLs. parseNotifierArguments reads back exactly that order, so
 * the two must change together.
 */
#include "host/notifier_command.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "host/log.h"
#include "host/roles.h"
#include "platform/core/spawn.h"
#include "platform/desktop/bundle.h"

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRequestOption = "--request";
constexpr const char* kWaitOption = "--wait";
constexpr const char* kFailureOption = "--failure";
constexpr const char* kReplacesOption = "--replaces";
constexpr const char* kUndoOption = "--undo";

// Only text made wholly of decimal digits passes: "", "5s" and "-1" all give nullopt.
std::optional<std::chrono::seconds> secondsIn(const std::string& text) {
  long long seconds = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, seconds);
  if (error != std::errc() || stop != end || seconds < 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

// describe: the notification's texts, for the log.

}  // namespace

std::vector<std::string> notifierCommandLine(const fs::path& program,
                                             const NotifierArguments& arguments) {
  std::vector<std::string> line{program.string(), kRequestOption, arguments.request.text(),
                                kWaitOption, std::to_string(arguments.wait.count())};
  // A replaces id of 0 means "none" and is not written, which matches the parser refusing 0.
  if (arguments.notification.replaces != 0) {
    line.insert(line.end(), {kReplacesOption, std::to_string(arguments.notification.replaces)});
  }
  for (const platform::Uuid& request : arguments.undo) {
    line.insert(line.end(), {kUndoOption, request.text()});
  }
  if (arguments.notification.failure) line.emplace_back(kFailureOption);
  line.push_back(arguments.notification.summary);
  line.push_back(arguments.notification.body);
  for (const platform::Url& item : arguments.notification.items) line.push_back(item.text());
  return line;
}

std::optional<NotifierArguments> parseNotifierArguments(const std::vector<std::string>& arguments) {
  // Six is the least a line can hold: the request pair, the wait pair, summary and body.
  if (arguments.size() < 6 || arguments[0] != kRequestOption || arguments[2] != kWaitOption) {
    return std::nullopt;
  }
  std::optional<platform::Uuid> request = platform::Uuid::parse(arguments[1]);
  std::optional<std::chrono::seconds> wait = secondsIn(arguments[3]);
  if (!request || !wait) return std::nullopt;
  NotifierArguments parsed{*request, *wait, {}};
  std::size_t next = 4;
  if (arguments[next] == kReplacesOption) {
    unsigned long id = 0;
    const std::string& text = arguments.at(next + 1);
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The id must fit the 32-bit field; 0 and anything above UINT32_MAX refuse the whole line.
    if (error != std::errc() || stop != text.data() + text.size() || id == 0 || id > UINT32_MAX) {
      return std::nullopt;
    }
    parsed.notification.replaces = static_cast<std::uint32_t>(id);
    next += 2;
    // Another element must follow, since arguments[next] is read next.
    if (arguments.size() < next + 1) return std::nullopt;
  }
  // Each undo option must be followed by a parsable identifier, or the whole line is refused.
  while (arguments[next] == kUndoOption) {
    if (next + 1 >= arguments.size()) return std::nullopt;
    std::optional<platform::Uuid> undone = platform::Uuid::parse(arguments.at(next + 1));
    if (!undone) return std::nullopt;
    parsed.undo.push_back(*undone);
    next += 2;
    if (arguments.size() < next + 1) return std::nullopt;
  }
  parsed.notification.failure = arguments[next] == kFailureOption;
  if (parsed.notification.failure) ++next;
  // A summary and a body must both remain after the options.
  if (arguments.size() < next + 2) return std::nullopt;
  parsed.notification.summary = arguments[next++];
  parsed.notification.body = arguments[next++];
  // Every remaining argument is an item, and any that is not a local file URL refuses the whole
  // line.
  for (; next < arguments.size(); ++next) {
    std::optional<platform::Url> item = platform::Url::parse(arguments[next]);
    if (!item || !item->isLocalFile()) return std::nullopt;
    parsed.notification.items.push_back(*std::move(item));
  }
  return parsed;
}

fs::path notifierOfHost(const fs::path& hostBundle) {
  return helperOfHost(hostBundle, kNotifierProgram);
}

fs::path notifierOfThisHost() {
  return helperOfThisHost(kNotifierProgram);
}

// The handler owns the program path; each outcome starts one detached notifier with stderr
// inherited. A failed start is only logged, so the request's settling goes on.
OutcomeHandler notifyingHandler(fs::path program) {
  return [program = std::move(program)](const RequestOutcome& outcome) {
    platform::SpawnOptions options;
    options.arguments = notifierCommandLine(
        program, {outcome.id, kActionWait, notificationFor(outcome), outcome.undoable});
    options.errors = platform::StreamTarget::inheritedStream();
    try {
      platform::startDetached(options);
    } catch (const std::exception& error) {
      logEvent("request " + outcome.id.text() +
               ": not told, the notifier did not start: " + error.what());
    }
  };
}

}  // namespace host
