#pragma once

#include <string>
#include <string_view>

// How the preferences window names the settings and their values.
namespace preferences {

// rowTitle: the title of the row of the key "group.name" ("MP3 quality").
std::string rowTitle(std::string_view dotted);
// rowSubtitle: the line under the title, saying what the choice does; may be empty.
std::string rowSubtitle(std::string_view dotted);
// valueLabel: the words shown for `value` of the key "group.name" ("Constant, 320 kbit/s").
std::string valueLabel(std::string_view dotted, std::string_view value);

}  // namespace preferences
