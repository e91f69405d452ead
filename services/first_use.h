#pragma once

#include <string_view>

// The client's part in a home that has no add-on: the file managers offer "Convert to" in a home
// never set up, or whose set-up at login has not run yet (filemanagers/menu/home_state.h), and
// the first choice sets the add-on up, as the login would, before it converts.
namespace services {

// kRemovedSentence: what a call from a home the user took the add-on out of says.
inline constexpr std::string_view kRemovedSentence =
    "Tonebrook Quick Conversion was removed for this user with \u201cTonebrook "
    "--uninstall-addon\u201d. \u201cTonebrook --install-addon\u201d sets it up again.";
// kSetUpFailedSentence: a set-up on first use that ended without saying why.
inline constexpr std::string_view kSetUpFailedSentence =
    "Tonebrook Quick Conversion could not be set up for this user.";

// prepareHome runs before the first call to the conversion service. In a home set up it does
// nothing. In a home not set up, it runs the installer of the bundle this client belongs to
// (Contents/Helpers/tonebrook-install) with `--install-addon --if-needed` and waits for it; what
// the installer prints goes to standard error, so that with --wait standard output keeps only the
// outputs; then it has the session bus reload, so that it knows the activation file the set-up
// wrote. A client outside a bundle (the home's copy) has no installer and leaves it to the call.
// Throws platform::Error (kServicesClientDomain) with kRemovedSentence in a home the user took the
// add-on out of, and with the installer's sentence (else kSetUpFailedSentence) when the set-up
// fails.
void prepareHome();

}  // namespace services
