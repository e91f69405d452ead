#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "exchange/records.h"
#include "platform/core/uuid.h"

namespace services {

// SentRequest is one accepted Convert call: the files it sent and its request, when the
// tracker found it.
struct SentRequest {
  std::vector<platform::Url> files;
  std::optional<platform::Uuid> id;
};

// RequestEnd is what the client learns of a sent request: its terminal acknowledgement, or
// none, and then whether that is because the converter stopped before finishing it (it goes on
// with the rest the next time it starts) rather than because the request was never found.
struct RequestEnd {
  std::optional<FinderConversion::Acknowledgement> acknowledgement;
  bool converterGone = false;
};

// waitForEnds waits until every found request of `sent` has a terminal acknowledgement in
// "acknowledgements" of the state root `root`, woken by that folder's directory events; every
// `recheck` without one (events can be lost) it looks anyway, and checks that a converter still
// holds each unfinished request (a process runs with the id in its taken file's name). A request
// no converter holds at two checks in a row ends as converterGone. One RequestEnd per sent
// request, in order.
std::vector<RequestEnd> waitForEnds(const std::filesystem::path& root,
                                    const std::vector<SentRequest>& sent,
                                    std::chrono::milliseconds recheck = std::chrono::seconds(2));

}  // namespace services
