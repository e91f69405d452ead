/*
 * Reads the notifier's command line, builds an Undo handler only when undo identifiers were given,
 * and shows the notification through platform::showNotification along with a kept form that GNOME
 * Shell can hold. Problems with the outcome are logged under the request's identifier; the exit
 * status is 2 for unreadable arguments, else 0.
 */
#include "notifier/notifier.h"

#include <cstdio>
#include <optional>

#include "exchange/constants.h"
#include "host/log.h"
#include "host/notifier_command.h"
#include "host/undo.h"
#include "platform/notifications/notification.h"

namespace host {
namespace {

constexpr const char* kUsage =
    "usage: tonebrook-notify --request ID --wait SECONDS [--replaces ID] [--undo REQUEST-ID...]\n"
    "       [--failure] SUMMARY BODY [FILE-URL...]\n";

std::string describe(const platform::DesktopNotification& notification) {
  return "\u201c" + notification.summary + "\u201d: " + notification.body;
}

}  // namespace

int runNotifier(const std::vector<std::string>& arguments) {
  const std::optional<NotifierArguments> parsed = parseNotifierArguments(arguments);
  if (!parsed) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Stays empty without --undo identifiers; once set, it undoes them all in the default state root
  // and yields the notification telling the outcome.
  platform::UndoHandler undo;
  if (!parsed->undo.empty()) {
    undo = [&requests = parsed->undo] {
      return undoneNotification(undoRequests(FinderConversion::stateRoot(), requests));
    };
  }
  // Where GNOME Shell keeps it, the notification is known by the first request its Undo undoes,
  // which is how the service's Undo names the notification that tells its outcome.
  platform::KeptNotification kept{parsed->request.text(), {}};
  for (const platform::Uuid& request : parsed->undo) kept.undo.push_back(request.text());
  // With --undo A B the kept id becomes A instead of the request's own identifier; without --undo
  // it stays the request's.
  if (!kept.undo.empty()) kept.id = kept.undo.front();
  const platform::NotificationResult result =
      platform::showNotification(parsed->notification, parsed->wait, undo, &kept);
  const std::string label = "request " + parsed->request.text() + ": ";
  // With no channel, the full notification text is logged; otherwise only a problem the channel
  // reported.
  if (result.channel == platform::NotificationChannel::none) {
    logEvent(label + "nothing could show its notification (no notification server, zenity or " +
             "kdialog): " + describe(parsed->notification));
  } else if (!result.problem.empty()) {
    logEvent(label + result.problem);
  }
  return 0;
}

}  // namespace host
