#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/services_names.h"
#include "platform/core/url.h"

namespace platform {

// ServicesCall is one call of the conversion service's Convert method on the session bus:
// the well-known name is started by the bus when nobody owns it yet (bus activation).
struct ServicesCall {
  std::string busName = kAddOnPortName;
  std::vector<Url> files;  // sent as "public.file-url": as
  // chosenFolders: for each file, the URL text of the folder it was chosen in, "" for a file
  // chosen on its own; sent as kChosenFoldersPasteboardKey when any is not "".
  std::vector<std::string> chosenFolders = {};
  std::string userData;
  // provider: the program the bus starts for `busName`, when known. A start that fails because
  // a shared library of it is missing is then answered, and logged under the program's name,
  // with the loader's line that names the library.
  std::filesystem::path provider;
  // timeout must outlast the slowest delivery: a 3 s verification pause, the 8 s wait for the
  // host and the checks before them, plus the provider's own start.
  std::chrono::milliseconds timeout{30'000};
};

// ServicesClientError domain: every failure of callServices carries a sentence for the user
// as its description, never a raw bus error name.
inline constexpr std::string_view kServicesClientDomain = "Tonebrook.ServicesClient";

// kNotStartedSentence: the client's sentence when the provider the bus started ended at once,
// twice.
inline constexpr std::string_view kNotStartedSentence =
    "The Tonebrook conversion service could not be started. Retry in a moment.";

// callServices sends `call` and waits for the answer. Returns when the provider accepted the
// request; throws Error otherwise: the provider's own refusal (app.tonebrook.Services.Failed)
// with its message unchanged, the bus's failures (no session bus, nothing installed under the
// name, the provider failed to start, no answer in time) as plain sentences of the client. The
// provider's busy answer ("...finishing an update. Retry in a moment.", given while it serves
// another call) is not passed on at once: the same call is sent again after a short pause, for
// up to about 10 seconds.
// A provider that cannot start for want of a library adds the loader's line to the sentence.
void callServices(const ServicesCall& call);

}  // namespace platform
