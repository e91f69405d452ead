#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "converter/accepted_request.h"
#include "converter/request_files.h"

namespace host {

inline constexpr std::string_view kUnreadableRequestSentence =
    "Tonebrook could not read this conversion request.";
inline constexpr std::string_view kNoConverterSentence =
    "Tonebrook cannot convert on this computer because ffmpeg is not installed.";

// answerRequest answers one taken request at once in "acknowledgements": refused with a sentence
// (terminal, named after the request's identifier, for an unreadable request the one in its
// queue name) when it cannot be read, is invalid, none of its inputs can be converted (the one
// input named when there is one), or nothing can be converted here; otherwise accepted under
// its queue name, with one job per input: queued, failed with its reason when that input
// cannot be converted (chooseInput), skipped ("chosen twice") when it names a file chosen
// before it in the request. Both names are the same for every request the provider queues. A
// refused request's file is removed once its answer is written; an accepted one stays taken (see
// AcceptedRequest). When the answer cannot be written the request is put back in the queue under
// its name and the writing error passes on. Returns the accepted request.
std::optional<AcceptedRequest> answerRequest(const std::filesystem::path& root, TakenRequest taken);

// unreadableInputSentence names the input that cannot be read; a name that is not valid UTF-8
// is shown with replacement characters.
std::string unreadableInputSentence(const std::filesystem::path& input);

}  // namespace host
