#pragma once

#include <filesystem>
#include <vector>

#include "converter/accepted_request.h"
#include "host/request_outcome.h"

namespace host {

// resumeAbandoned takes over the work of hosts that are gone: every taken file in "requests"
// that no process holds a lock on. Its request is put back in the queue when it was never
// answered; resumed (its queued jobs converted again) when its acknowledgement is accepted and
// not terminal; and removed when it was answered for good. An accepted, non-terminal
// acknowledgement whose request file is gone has its queued jobs marked failed and is made
// terminal; `settled` hears of each request settled that way (its file names are lost, the
// counts are not). Returns the resumed requests, oldest first, now owned by this host.
std::vector<AcceptedRequest> resumeAbandoned(const std::filesystem::path& root,
                                             const OutcomeHandler& settled = {});

}  // namespace host
