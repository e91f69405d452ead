#pragma once

#include <string>
#include <vector>

// The notifier: the host bundle's program Contents/Helpers/tonebrook-notify, which shows one
// request's notification and stays to serve its "Show in Files" action; the converter starts it
// with the command line of host/notifier_command.h.
namespace host {

// runNotifier is the notifier's main: shows the notification (platform::showNotification) and
// serves its action for the time given. When nothing could show it, or the file manager did not
// show the files, it logs one line with the request's identifier. Returns the exit status: 0,
// or 2 for arguments it cannot read (with a usage line on standard error).
int runNotifier(const std::vector<std::string>& arguments);

}  // namespace host
