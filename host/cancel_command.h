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
// waits a few seconds for each to end. Prints one line per request, as it ended: "Cancelled
// request <ID>." when the cancel ended at least one of its jobs, "Request <ID> finished before
// it could be stopped." when every job had ended by itself (the last one finished while the
// cancel was on its way), or why it was not stopped (not being converted, no converter
// answered); "Nothing is being converted." when there was nothing to stop. 0 only when every
// request it set out to stop was stopped; 1 otherwise; 2 for an identifier that is not one.
int runCancel(const std::vector<std::string>& arguments);

}  // namespace host
