#pragma once

#include <filesystem>

#include "converter/chosen_input.h"

namespace host {

// moveOriginalToTrash moves the input `original` of a finished, verified conversion to the
// user's Trash (the freedesktop Trash through GIO, which knows each volume's trash folder and
// writes the .trashinfo that lets the file be restored), never deleting it: where it cannot go
// to a Trash it stays where it is. It goes only while `original` is still the file `check`
// describes; another file put in its place stays. Faults are logged by the caller's `label`.
// True when it is in the Trash.
bool moveOriginalToTrash(const std::filesystem::path& original, const InputCheck& check,
                         const std::string& label);

}  // namespace host
