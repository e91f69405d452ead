/*
 * Finds helper programs in the bundle of the running executable, and sends a command line to the
 * role that its first argument names.
 */
#include "host/roles.h"

#include <cstdio>
#include <exception>
#include <system_error>

#include "platform/desktop/bundle.h"

namespace host {

std::filesystem::path helperOfThisHost(std::string_view name) {
  std::error_code error;
  // canonical resolves the /proc link to the real executable; if it fails, the result is an empty
  // path.
  const std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return {};
  return helperOfHost(platform::mainBundleOfExecutable(executable), name);
}

bool asksForHelp(const std::vector<std::string>& arguments) {
  return arguments.size() >= 2 && (arguments[1] == "--help" || arguments[1] == "-h");
}

std::optional<int> runRole(std::span<const Role> roles, const std::vector<std::string>& arguments) {
  // arguments[0] is the program path, so an option needs at least two entries.
  if (arguments.size() < 2) return std::nullopt;
  for (const Role& role : roles) {
    if (arguments[1] != role.option) continue;
    try {
      // The first matching role wins and sees only the arguments after its option.
      return role.run(std::vector<std::string>(arguments.begin() + 2, arguments.end()));
    } catch (const std::exception& error) {
      // A thrown exception becomes exit status 1 with its message on standard error.
      std::fprintf(stderr, "Tonebrook: %s\n", error.what());
      return 1;
    }
  }
  return std::nullopt;
}

}  // namespace host
