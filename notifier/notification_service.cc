// The actions of the notifications GNOME Shell keeps, served by a GApplication that the bus
// starts when one is chosen: the notifier that showed the notification has left long before.
#include "notifier/notification_service.h"

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "exchange/constants.h"
#include "host/log.h"
#include "host/undo.h"
#include "platform/core/services_names.h"
#include "platform/core/url.h"
#include "platform/core/uuid.h"
#include "platform/notifications/notification.h"

namespace host {
namespace {

// An action activated on a service the bus has just started comes at once; a later one within
// this time reuses the running service.
constexpr guint kInactivityMilliseconds = 10'000;

std::vector<std::string> targetTexts(GVariant* target) {
  std::vector<std::string> texts;
  if (target == nullptr || !g_variant_is_of_type(target, G_VARIANT_TYPE_STRING_ARRAY)) {
    return texts;
  }
  gsize count = 0;
  const gchar** list = g_variant_get_strv(target, &count);
  for (gsize index = 0; index < count; ++index) texts.emplace_back(list[index]);
  g_free(static_cast<gpointer>(list));
  return texts;
}

void onUndo(GSimpleAction* /*action*/, GVariant* target, gpointer /*data*/) {
  const std::vector<std::string> texts = targetTexts(target);
  std::vector<platform::Uuid> requests;
  for (const std::string& text : texts) {
    const std::optional<platform::Uuid> id = platform::Uuid::parse(text);
    if (!id) {
      logEvent("Undo: \"" + text + "\" is not a request identifier; nothing was undone");
      return;
    }
    requests.push_back(*id);
  }
  if (requests.empty()) {
    logEvent("Undo: no request was named; nothing was undone");
    return;
  }
  const platform::DesktopNotification told =
      undoneNotification(undoRequests(FinderConversion::stateRoot(), requests));
  if (platform::sendKeptNotification(told, {texts.front(), {}})) return;
  const platform::NotificationResult shown = platform::showNotification(told);
  if (shown.channel == platform::NotificationChannel::none) {
    logEvent("request " + texts.front() + ": nothing could show the outcome of Undo: \u201c" +
             told.summary + "\u201d: " + told.body);
  }
}

void onShowInFiles(GSimpleAction* /*action*/, GVariant* target, gpointer /*data*/) {
  std::vector<platform::Url> items;
  for (const std::string& text : targetTexts(target)) {
    std::optional<platform::Url> item = platform::Url::parse(text);
    if (!item || !item->isLocalFile()) {
      logEvent("Show in Files: \"" + text + "\" is not a local file's URL; nothing was shown");
      return;
    }
    items.push_back(*std::move(item));
  }
  if (items.empty()) return;
  if (const std::string problem = platform::showInFiles(items); !problem.empty()) {
    logEvent("Show in Files: " + problem);
  }
}

// A click on the notification itself activates the application: nothing to open.
void onActivate(GApplication* /*application*/, gpointer /*data*/) {}

}  // namespace

int runNotificationService() {
  GApplication* application = g_application_new(platform::kApplicationId, G_APPLICATION_IS_SERVICE);
  const GActionEntry actions[] = {
      {"undo", onUndo, "as", nullptr, nullptr, {}},
      {"show-in-files", onShowInFiles, "as", nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(application), actions, G_N_ELEMENTS(actions),
                                  nullptr);
  g_signal_connect(application, "activate", G_CALLBACK(onActivate), nullptr);
  g_application_set_inactivity_timeout(application, kInactivityMilliseconds);
  char name[] = "tonebrook-notify";
  char* arguments[] = {name, nullptr};
  const int status = g_application_run(application, 1, arguments);
  g_object_unref(application);
  return status;
}

}  // namespace host
