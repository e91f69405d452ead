#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/request_outcome.h"
#include "platform/core/uuid.h"
#include "platform/notifications/notification.h"

// How the converter hands an ended request to the notifier: the host bundle's program
// Contents/Helpers/tonebrook-notify, which shows one request's notification and stays to serve its
// "Show in Files" action. The host leaves two seconds after its queue is idle, long before a user
// clicks, so the notification is shown by a program of its own, started detached
// (platform::startDetached): it is never the host's child, and it runs outside Contents/MacOS,
// where every process counts as the running host.
namespace host {

// kActionWait: the longest the notifier serves the action. The notification never expires by
// itself and the notifier leaves as soon as the server says it is closed (dismissed, or dropped
// from the server's list: GNOME Shell keeps three per application), or the session bus goes at
// logout; this bound only ends a notifier whose server keeps the notification for good without
// ever saying so. A waiting notifier sleeps in the bus's poll and holds about 4 MB of memory
// (docs/notifications.md); a day covers a notification left in the list overnight.
inline constexpr std::chrono::seconds kActionWait{std::chrono::hours(24)};

// NotifierArguments is what the host hands the notifier:
// `tonebrook-notify --request ID --wait SECONDS [--replaces ID] [--undo REQUEST-ID...]
// [--failure] SUMMARY BODY [FILE-URL...]`.
struct NotifierArguments {
  platform::Uuid request;
  std::chrono::seconds wait = kActionWait;
  platform::DesktopNotification notification;
  // undo: the requests whose files the notification's "Undo" undoes; none, no Undo.
  std::vector<platform::Uuid> undo = {};
};

// notifierCommandLine: `program` and the arguments that hand it `arguments`.
std::vector<std::string> notifierCommandLine(const std::filesystem::path& program,
                                             const NotifierArguments& arguments);
// parseNotifierArguments reads the arguments after the program's path; nullopt when they are
// anything else (an unknown option, a missing text, a file that is not a URL).
std::optional<NotifierArguments> parseNotifierArguments(const std::vector<std::string>& arguments);

// notifierOfHost: the notifier program of the host bundle `hostBundle`; notifierOfThisHost: that
// of the bundle this program runs from (empty when /proc/self/exe cannot be read).
std::filesystem::path notifierOfHost(const std::filesystem::path& hostBundle);
std::filesystem::path notifierOfThisHost();

// notifyingHandler: an OutcomeHandler that starts `program` detached for each outcome, with
// notificationFor(outcome), and Undo for the requests that made files. Its standard input and
// output are /dev/null; its standard error is the host's own, so that where no journal runs its log
// line lands where the host's do. A notifier that cannot be started is logged; the handler never
// waits for it.
OutcomeHandler notifyingHandler(std::filesystem::path program);

}  // namespace host
