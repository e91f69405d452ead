// tonebrook-install, the host bundle's installer program (Contents/Helpers): runs the roles of
// `Tonebrook` that replace themselves with it (--install-addon, --uninstall-addon,
// --retire-provider, --cancel, --undo, --settings, --set), so that a process running
// Contents/MacOS/Tonebrook always serves the queue.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cancel_command.h"
#include "host/roles.h"
#include "host/undo_command.h"
#include "installer/addon_setup.h"
#include "installer/installer.h"
#include "settings/command_line.h"

namespace {

constexpr host::Role kRoles[] = {
    {host::kInstallAddOnOption, host::runInstallAddOn},
    {host::kRetireProviderOption, host::runRetireProvider},
    {host::kUninstallAddOnOption, host::runUninstallAddOn},
    // `Tonebrook --cancel`, which its help tells, runs here too: while it waits for the work to
    // stop, it must not count as a running converter.
    {host::kCancelOption, host::runCancel},
    // And `Tonebrook --undo`, for the same reason.
    {host::kUndoOption, host::runUndo},
    // And `Tonebrook --settings` and `--set`: a provider looking at that instant would take
    // them for the host.
    {settings::kSettingsOption, settings::runShowSettings},
    {settings::kSetOption, settings::runSetSetting},
};

int usage() {
  std::fputs("usage: ", stderr);
  std::fputs(host::kInstallerUsage, stderr);
  return 2;
}

int help() {
  std::fputs("usage: ", stdout);
  for (const char* text : {host::kInstallerUsage, host::kHelpUsage, "\n", host::kInstallerHelp,
                           host::kHelpOptionHelp}) {
    std::fputs(text, stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  if (host::asksForHelp(arguments)) return help();
  if (const std::optional<int> status = host::runRole(kRoles, arguments)) return *status;
  return usage();
}
