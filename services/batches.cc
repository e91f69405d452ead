/*
 * Splits a list of file URLs into consecutive slices of at most `limit` and hands each slice, in
 * order, to the caller's BatchCall. A slice is recorded as accepted only once its call returns
 * without throwing, and the first exception stops the loop with its text kept as the failure.
 * partialSentence then turns such a stopped run into a count of files accepted and files not sent.
 */
#include "services/batches.h"

#include <algorithm>
#include <exception>

#include "platform/core/error.h"

namespace services {

Sending sendInBatches(const std::vector<platform::Url>& files, const BatchCall& call,
                      std::size_t limit) {
  Sending sending;
  // The last slice may be shorter: 40 files with a limit of 16 give the slices 0–16, 16–32 and
  // 32–40.
  for (std::size_t start = 0; start < files.size(); start += limit) {
    const auto first = files.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last =
        files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), start + limit));
    std::vector<platform::Url> batch(first, last);
    try {
      call(batch);
    } catch (const platform::Error& error) {
      sending.failure = error.description();
      return sending;
    } catch (const std::exception& error) {
      sending.failure = error.what();
      return sending;
    }
    sending.acceptedFiles += batch.size();
    sending.accepted.push_back(std::move(batch));
  }
  return sending;
}

std::optional<std::string> partialSentence(const Sending& sending, std::size_t total) {
  // A run with no failure, or with no call answered, has no partial sentence, so the user sees
  // only the failure sentence.
  if (!sending.failure || sending.acceptedFiles == 0) return std::nullopt;
  // For example, 40 files with 16 accepted leave 24, and the sentence ends "the other 24 were not
  // sent."
  const std::size_t rest = total - sending.acceptedFiles;
  return "Tonebrook accepted " + std::to_string(sending.acceptedFiles) + " of the " +
         std::to_string(total) + " files; the other " + std::to_string(rest) +
         (rest == 1 ? " was" : " were") + " not sent.";
}

}  // namespace services
