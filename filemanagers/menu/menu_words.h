#pragma once

#include <string>
#include <string_view>

#include "exchange/formats.h"

// The words every file manager's menu shows: one "Convert to" submenu directly in the context
// menu, one item per row of FinderConversion::kFormats, in the table's order.
namespace filemanagers {

// kSubmenuLabel: the submenu's label; its items are the formats' shown names ("MP3").
inline constexpr std::string_view kSubmenuLabel = "Convert to";
// kSubmenuTip: the submenu's tooltip, which names the program behind the entries.
inline constexpr std::string_view kSubmenuTip = "Convert the selected audio with Tonebrook";
inline constexpr std::string_view kIconName = "audio-x-generic";

// The last item: the Tonebrook Preferences window, where each format's quality, the place of
// the outputs and what becomes of the originals are chosen.
inline constexpr std::string_view kPreferencesLabel = "Preferences\u2026";
inline constexpr std::string_view kPreferencesTip = "Choose how Tonebrook converts";
inline constexpr std::string_view kPreferencesIcon = "preferences-system";
inline std::string preferencesName() {
  return "Tonebrook::preferences";
}

// itemName: the identifier a file manager keeps for an item ("Tonebrook::convert-mp3"); stable
// across versions, unlike the label.
inline std::string itemName(std::string_view format) {
  return "Tonebrook::convert-" + std::string(format);
}
inline std::string submenuName() {
  return "Tonebrook::convert";
}
// itemTip: "Convert to MP3 with Tonebrook", for the format shown as `shown`.
inline std::string itemTip(std::string_view shown) {
  return "Convert to " + std::string(shown) + " with Tonebrook";
}

}  // namespace filemanagers
