#pragma once

#include <adwaita.h>

#include <filesystem>
#include <functional>
#include <string_view>

// The Tonebrook Preferences window: one page per group of the settings file (Formats, Output,
// Originals, Performance), each row showing the file's value and saving every change at once
// through the settings library.
namespace preferences {

// ReportFault: where a fault goes besides the window's own message (the journal).
using ReportFault = std::function<void(std::string_view line)>;

// openWindow reads `file` (a value it cannot use is shown at its default and reported), shows
// the window for `application` and gives it; destroying it ends everything the window holds.
GtkWindow* openWindow(GtkApplication* application, const std::filesystem::path& file,
                      const ReportFault& report);

}  // namespace preferences
