/*
 * Moves a converted input to the Trash through GIO, but only once reopening it against its
 * InputCheck shows the same file is still at that path; any refusal or GIO failure is logged under
 * the caller's label and returned as false.
 */
#include "converter/original_trash.h"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "host/log.h"

namespace host {
namespace {

// These deleters let the unique_ptrs hand the GFile and the GError back to GLib on every return
// path.
struct ObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorRelease {
  void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

bool moveOriginalToTrash(const std::filesystem::path& original, const InputCheck& check,
                         const std::string& label) {
  if (!openChecked(original, check).file.valid()) {
    logEvent(label + ": the original changed after it was chosen; not moved to the Trash");
    return false;
  }
  const std::unique_ptr<GFile, ObjectRelease> file(g_file_new_for_path(original.c_str()));
  GError* raw = nullptr;
  // g_file_trash never falls back to deleting: without a Trash it fails and the file stays.
  if (g_file_trash(file.get(), nullptr, &raw)) return true;
  const std::unique_ptr<GError, ErrorRelease> error(raw);
  logEvent(label + ": the original was not moved to the Trash: " +
           (error ? std::string(error->message) : std::string("no reason given")));
  return false;
}

}  // namespace host
