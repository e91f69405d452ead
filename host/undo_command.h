#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

inline constexpr std::string_view kUndoOption = "--undo";
inline constexpr const char* kUndoUsage = "Tonebrook --undo [REQUEST-ID]\n";
inline constexpr const char* kUndoHelp =
    "  --undo [REQUEST-ID]  undo a finished conversion (the latest when none is named): remove\n"
    "                       the files it made, unless changed since, and put back from the\n"
    "                       Trash the originals it moved there\n";

// runUndo is `Tonebrook --undo [REQUEST-ID]` (`arguments`: those after the option): undoes the
// request named, or the one that ended last among those that made files (undoRequests), and
// prints what the notification would say, its summary and then each line of its body. 0 when
// every file was undone; 1 otherwise; 2 for an identifier that is not one or more than one.
int runUndo(const std::vector<std::string>& arguments);

}  // namespace host
