#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "exchange/record_files.h"
#include "exchange/records.h"
#include "platform/desktop/desktop.h"

namespace provider {

inline constexpr std::string_view kAddOnRepairSentence =
    "The installed add-on needs repair from Tonebrook Settings.";
inline constexpr std::string_view kHostIncompatibleSentence =
    "The linked Tonebrook is missing or incompatible. Open the intended Tonebrook and update the "
    "add-on in Settings.";

// Installation is what the checks establish: the receipt of the installed add-on and the bound
// copy of the host application.
struct Installation {
  FinderConversion::Receipt receipt;
  std::filesystem::path boundApplication;
};

// checkInstallation proves, in this order, that "receipt.json" of `root` reads and fits this
// provider, that the add-on package (the main bundle) equals the receipt's inventory, and that
// the bound host application is a compatible copy. Throws the receipt's read error, the
// inventory's error or boundApp's error unchanged; otherwise failure(kAddOnRepairSentence) or
// failure(kHostIncompatibleSentence). Reads only; changes nothing.
Installation checkInstallation(platform::Desktop& desktop, const std::filesystem::path& root);

// kProtocolSizeLimit bounds the host's protocol file as the records are bounded.
inline constexpr std::uintmax_t kProtocolSizeLimit = FinderConversion::kRecordSizeLimit;

// speaksProtocol: `document` is a JSON object, by the strict reading rules of the records (no
// member twice, valid UTF-8), whose values are all numbers with an integral value of any size
// (platform::integralNumber: 2.0, 1e30 and 18446744073709551616 count, 1.5 does not) and whose
// "version" equals the protocol version (1, 1.0 or 1e0). The provider reads the file whole with
// platform::readRegularFile (links followed, a regular file only, at most kProtocolSizeLimit).
bool speaksProtocol(std::string_view document);

}  // namespace provider
