/*
 * Builds the state root and the Services folder from the home directory, the error record of
 * user-facing sentences, and two file helpers: creating directories at mode 0700 and comparing two
 * paths' identities.
 */
#include "exchange/constants.h"

#include "platform/core/files.h"

namespace FinderConversion {

std::filesystem::path stateRoot() {
  return platform::homeDirectory() / kStateRootInHome;
}

std::filesystem::path servicesRoot() {
  return platform::homeDirectory() / "Library/Services";
}

Error failure(std::string sentence) {
  return Error(std::string(kErrorDomain), 1, std::move(sentence));
}

void prepare(const std::filesystem::path& directory) {
  platform::createDirectories(directory, 0700);
}

bool sameFile(const std::filesystem::path& first, const std::filesystem::path& second) {
  const std::optional<platform::FileIdentity> one = platform::identity(first);
  if (!one) return false;
  // The second path is never looked up when the first cannot be.
  const std::optional<platform::FileIdentity> other = platform::identity(second);
  return other && *one == *other;
}

}  // namespace FinderConversion
