/*
 * Keeps an in-process pasteboard: its entries are stored end to end in one string with a vector of
 * end offsets, alongside an optional filenames value and the chosen folders. Every writer goes
 * through appendEntry, which creates the entry list on first use. Readers walk the entries with
 * Entries::each and give nullopt when no list was written or any entry is not a valid URL.
 */
#include "platform/desktop/pasteboard.h"

#include <utility>

namespace platform {
namespace {

// isFileScheme: the URL text's scheme is "file" in any case.
bool isFileScheme(std::string_view text) {
  static constexpr std::string_view kFile = "file:";
  // A text shorter than the prefix cannot carry the scheme.
  if (text.size() < kFile.size()) return false;
  for (std::size_t i = 0; i < kFile.size(); ++i) {
    const char c = text[i];
    // Lowers only ASCII A–Z, so "FILE:/x" and "File:/x" both match.
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kFile[i]) return false;
  }
  return true;
}

}  // namespace

void InProcessPasteboard::clearContents() {
  // Resetting means no list was written at all, which readers report as nullopt rather than as an
  // empty list.
  entries_.reset();
  filenames_.reset();
  chosenFolders_.clear();
}

void InProcessPasteboard::writeURLs(const std::vector<Url>& urls) {
  for (const auto& url : urls) appendEntry(url.text());
  // Run after the loop so that an empty URL list still marks a written, empty list.
  if (!entries_) entries_.emplace();
}

void InProcessPasteboard::writeEntries(const std::vector<std::string>& texts) {
  if (!entries_) entries_.emplace();
  for (const auto& text : texts) appendEntry(text);
}

void InProcessPasteboard::appendEntry(std::string_view text) {
  if (!entries_) entries_.emplace();
  entries_->texts.append(text);
  // Each end is the cumulative length of the text so far: appending "ab" then "c" gives texts
  // "abc" and ends {2,3}.
  entries_->ends.push_back(entries_->texts.size());
}

void InProcessPasteboard::setFilenames(FilenamesValue value) {
  filenames_ = std::move(value);
}

void InProcessPasteboard::setChosenFolders(std::vector<std::string> folders) {
  chosenFolders_ = std::move(folders);
}

template <typename Visit>
bool InProcessPasteboard::Entries::each(Visit&& visit) const {
  std::size_t start = 0;
  for (const std::size_t end : ends) {
    // Each entry is the slice from the previous end up to this one, so ends {2,3} give "ab" then
    // "c".
    if (!visit(std::string_view(texts).substr(start, end - start))) return false;
    start = end;
  }
  return true;
}

std::optional<std::size_t> InProcessPasteboard::fileURLCount() const {
  if (!entries_) return std::nullopt;
  std::size_t count = 0;
  const bool allURLs = entries_->each([&count](std::string_view text) {
    // A single entry that is not a URL makes the whole count nullopt.
    if (!Url::isValid(text)) return false;
    if (isFileScheme(text)) ++count;
    return true;
  });
  if (!allURLs) return std::nullopt;
  return count;
}

std::optional<std::vector<Url>> InProcessPasteboard::readFileURLs() const {
  if (!entries_) return std::nullopt;
  std::vector<Url> files;
  const bool allURLs = entries_->each([&files](std::string_view text) {
    auto url = Url::parse(text);
    if (!url) return false;
    if (url->scheme() == "file") files.push_back(std::move(*url));
    return true;
  });
  if (!allURLs) return std::nullopt;
  return files;
}

}  // namespace platform
