// tonebrook-notify, the host bundle's notifier (Contents/Helpers): shows how one conversion
// request ended and serves the notification's "Show in Files" action; see notifier/notifier.h.
// With --gapplication-service, the bus service of the notifications GNOME Shell keeps
// (notifier/notification_service.h).
#include <string>
#include <vector>

#include "notifier/notification_service.h"
#include "notifier/notifier.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (arguments == std::vector<std::string>{std::string(host::kServiceOption)}) {
    return host::runNotificationService();
  }
  return host::runNotifier(arguments);
}
