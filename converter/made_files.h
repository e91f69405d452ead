#pragma once

#include <filesystem>

#include "converter/accepted_request.h"
#include "converter/job.h"

namespace host {

// noteMade records, for Undo (host/undo_record.h), the output `output` that `job` of `accepted`
// has just placed, as it is now, and where its original went in the Trash when `trashed`.
// Faults are logged: the conversion stands, only its Undo is the poorer.
void noteMade(const AcceptedRequest& accepted, const Job& job, const std::filesystem::path& output,
              bool trashed);

}  // namespace host
