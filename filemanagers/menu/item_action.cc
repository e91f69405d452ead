/*
 * Keeps a conversion's format and paths on a GObject menu item and, when the item emits
 * "activate", starts the Services client on them or opens the Preferences window.
 */
#include "filemanagers/menu/item_action.h"

#include "filemanagers/menu/client_launch.h"

namespace filemanagers {
namespace {

constexpr char kConversionKey[] = "tonebrook-conversion";

// Owned by the item: GLib calls freeConversion when the item is finalized or the key's data is
// replaced.
struct Conversion {
  std::string format;
  std::vector<std::string> paths;
};

void freeConversion(gpointer data) {
  delete static_cast<Conversion*>(data);
}

void activated(GObject* item, gpointer /*unused*/) {
  // Null when nothing was attached under the key; the handler then does nothing.
  const auto* conversion = static_cast<const Conversion*>(g_object_get_data(item, kConversionKey));
  if (conversion != nullptr) launchClient(currentPlaces(), conversion->format, conversion->paths);
}

void preferencesActivated(GObject* /*item*/, gpointer /*unused*/) {
  launchPreferences(currentPlaces());
}

}  // namespace

void attachPreferences(GObject* item) {
  g_signal_connect(item, "activate", G_CALLBACK(preferencesActivated), nullptr);
}

void attachConversion(GObject* item, std::string_view format, std::vector<std::string> paths) {
  // Setting the same key again frees the earlier Conversion through freeConversion.
  g_object_set_data_full(item, kConversionKey,
                         new Conversion{std::string(format), std::move(paths)}, freeConversion);
  g_signal_connect(item, "activate", G_CALLBACK(activated), nullptr);
}

}  // namespace filemanagers
