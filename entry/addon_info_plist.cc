// Writes the add-on's Info.plist from its template at build time: the version, and one Services
// item for each row of the format table (exchange/formats.h), so that a format added there is
// offered by the provider without editing the template.
//
// usage: addon_info_plist TEMPLATE VERSION OUTPUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "exchange/formats.h"

namespace {

// servicesItems: the NSServices array's items, indented as the template's array holds them.
std::string servicesItems() {
  std::string items;
  for (const FinderConversion::Format& format : FinderConversion::kFormats) {
    items +=
        "    <dict>\n"
        "      <key>NSMenuItem</key>\n"
        "      <dict>\n"
        "        <key>default</key>\n"
        "        <string>Convert to ";
    items += format.shownName;
    items +=
        "</string>\n"
        "      </dict>\n"
        "      <key>NSMessage</key>\n"
        "      <string>convert</string>\n"
        "      <key>NSPortName</key>\n"
        "      <string>app.tonebrook.QuickConversion</string>\n"
        "      <key>NSUserData</key>\n"
        "      <string>";
    items += format.name;
    items +=
        "</string>\n"
        "      <key>NSSendFileTypes</key>\n"
        "      <array>\n"
        "        <string>public.audio</string>\n"
        "      </array>\n"
        "    </dict>\n";
  }
  return items;
}

// replaceAll replaces every `from` in `text`; false when there was none.
bool replaceAll(std::string& text, std::string_view from, std::string_view to) {
  bool found = false;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    found = true;
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: addon_info_plist TEMPLATE VERSION OUTPUT\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "addon_info_plist: %s cannot be read\n", argv[1]);
    return 1;
  }
  // The template's own line for the items: "@SERVICES_ITEMS@" alone on a line.
  if (!replaceAll(text, "@SERVICES_ITEMS@\n", servicesItems()) ||
      !replaceAll(text, "@PROJECT_VERSION@", argv[2])) {
    std::fprintf(stderr, "addon_info_plist: %s has no @SERVICES_ITEMS@ or @PROJECT_VERSION@\n",
                 argv[1]);
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "addon_info_plist: %s cannot be written\n", argv[3]);
    return 1;
  }
  return 0;
}
