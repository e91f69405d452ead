#pragma once

#include <optional>
#include <string>

// What the home's copy of the client does when the copy of Tonebrook its add-on is bound to is
// gone (the Debian package was removed, or the build tree deleted): every entry in the home can
// only fail from then on, and the provider's own answer is a bookmark error that names a URL.
namespace services {

// takeOutIfHostGone: when the home's receipt is bound to a host bundle that is no longer there,
// asks the provider to retire and removes what the install put in the home (host::removeAddOn,
// under the lifecycle lock), so that no file manager offers Tonebrook any longer, and returns
// the sentence that says so ("Tonebrook is no longer installed: “/usr/lib/tonebrook/Tonebrook.app”
// is gone. Its entries were removed from this home."; without the second sentence when they
// could not be). nullopt when there is no receipt or its host is there. Never throws.
std::optional<std::string> takeOutIfHostGone();

}  // namespace services
