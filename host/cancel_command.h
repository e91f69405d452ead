#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

inline constexpr std::string_view kCancelOption = "--cancel";
inline constexpr const char* kCancelUsage = "Tonebrook --cancel [REQUEST-ID...]\n";
inline constexpr const char* kCancelHelp =
    "  --cancel [REQUEST-ID...]\n"
    "                       stop the conversions of the requests named (all work in flight\n"
    "                       when none is named): ffmpeg is ended, no partial file is left,\n"
    "                       finished outputs stay\n";

// runCancel is `Tonebrook --cancel [REQUEST-ID...]` (`arguments`: those after the option): asks
// the converters of the session to stop the named requests, or every request in flight, and
// waits a few seconds for each to end. Prints one line per request it stopped ("Cancelled
// request <ID>."), "Nothing is being converted." when there was nothing to stop, and a sentence
// for a request that is not being converted or did not stop. 0 when everything named stopped; 1
// otherwise; 2 for an identifier that is not one.
int runCancel(const std::vector<std::string>& arguments);

}  // namespace host
