#pragma once

#include <string>

#include "exchange/formats.h"

namespace filemanagers {

// menuLabelOf: how the menu names `format` now: "OGG (Opus)" while the converter's settings file
// ($XDG_CONFIG_HOME/tonebrook/settings.ini) says `[ogg] codec = opus`, else the row's own name
// ("OGG"). Read each time a menu is built, so a change shows at the next right-click; a file
// that cannot be read, or a value that is not allowed, gives the row's own name, as the
// converter then writes the row's own codec.
std::string menuLabelOf(const FinderConversion::Format& format);

}  // namespace filemanagers
