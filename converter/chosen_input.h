#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "exchange/records.h"
#include "platform/core/descriptor.h"
#include "platform/core/files.h"

// What the user chose, and nothing else, reaches ffmpeg. An input's location is a path; in a
// folder that others can write to, another account may swap what is there for a link to a file
// that account cannot read itself. So an input is judged once when its request is answered,
// what was chosen is kept with its job (the bookmark's device and inode, else what was seen
// then), and at conversion the input is opened again only to be checked against that record:
// the descriptor checked is the one ffmpeg reads, so nothing can change between the check and
// the reading. Paths are opened with O_PATH first, which neither reads nor has any effect on a
// FIFO or device; a link is followed only when the chosen location itself was a link.
namespace host {

// InputCheck is what conversion must find at an input's location.
struct InputCheck {
  // The chosen file's device and inode; nullopt when nothing was recorded (then any regular
  // file reached without a link will do).
  std::optional<platform::FileIdentity> identity = std::nullopt;
  // The chosen location itself is a symbolic link (a link into a music library): it is followed.
  bool throughLink = false;
};

// ChosenInput is one input as judged: where it is, what conversion must find there, and the
// file seen (to tell an input chosen twice); or the reason it cannot be converted
// (converter/failure_reasons.h).
struct ChosenInput {
  std::filesystem::path location;
  InputCheck check;
  std::optional<platform::FileIdentity> seen;
  std::string failure;  // empty: it can be converted
};

// Judging is who judges an input: the host answering its request, which records what it sees
// when there is no bookmark, or a host taking over work whose first judgement went with its
// host, which has only the bookmark to go by.
enum class Judging { answering, takingOver };

// chooseInput judges `input` of a request: a regular file this host can read, at the input's
// location (or, when nothing is there, at its bookmark's), the bookmarked file itself when
// there is a bookmark.
ChosenInput chooseInput(const FinderConversion::Input& input, Judging judging);

// OpenedInput is an input opened for reading after its check, or why it was not.
struct OpenedInput {
  platform::Descriptor file;  // read-only, close-on-exec; invalid on failure
  mode_t permissions = 0;     // the file's permission bits
  std::string failure;
};

// openChecked opens `location` for reading as `check` demands, or says why not: a link where
// none was chosen, another file or one that is no longer regular "changed after it was
// chosen"; else the reason of what is there (gone, a folder, unreadable...).
OpenedInput openChecked(const std::filesystem::path& location, const InputCheck& check);

}  // namespace host
