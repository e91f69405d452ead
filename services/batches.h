#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/url.h"

namespace services {

// BatchCall sends one Convert call and returns once it is answered; a refusal or any failure is
// thrown, its description the sentence for the user.
using BatchCall = std::function<void(const std::vector<platform::Url>& batch)>;

// Sending is how a selection's calls went: the files of every call answered with success, and
// the failure sentence of the call that ended the sending, unchanged.
struct Sending {
  std::vector<std::vector<platform::Url>> accepted;
  std::size_t acceptedFiles = 0;
  std::optional<std::string> failure;
};

// sendInBatches sends `files` in order, in calls of at most `limit` files (the most one request
// holds), each answered before the next is sent. The first call that fails ends the sending:
// what failed it (no bus, no add-on, a refusal) would most likely fail the rest too.
Sending sendInBatches(const std::vector<platform::Url>& files, const BatchCall& call,
                      std::size_t limit);

// partialSentence: after a failed call, what the earlier calls achieved, when they achieved
// anything: "Tonebrook accepted 16 of the 40 files; the other 24 were not sent."
std::optional<std::string> partialSentence(const Sending& sending, std::size_t total);

}  // namespace services
