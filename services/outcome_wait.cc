/*
 * Waits on the acknowledgement files of the sent requests until each found request ends, either
 * with a terminal acknowledgement or marked converterGone. Each pass reads the acknowledgement of
 * every open request. A pass reached by timeout rather than by a directory event also checks
 * whether a live process holds the request's taken file in the queue. unheld counts consecutive
 * unheld checks per request. Without a directory watch, every pass sleeps for recheck and counts
 * as not woken.
 */
#include "services/outcome_wait.h"

#include <thread>

#include "exchange/constants.h"
#include "exchange/record_files.h"
#include "platform/core/directory.h"
#include "platform/core/files.h"
#include "platform/linux/directory_events.h"
#include "services/request_tracker.h"

namespace services {
namespace {

namespace fs = std::filesystem;
using FinderConversion::Acknowledgement;
using FinderConversion::names::kAcknowledgements;
using FinderConversion::names::kRequests;

constexpr std::string_view kTakenPrefix = ".taken-";

// heldByConverter: a process runs whose id the taken file of `id` carries in its name.
bool heldByConverter(const fs::path& root, const platform::Uuid& id) {
  const std::string ending = "-" + id.text() + ".json";
  try {
    if (auto queue = platform::Directory::openIfPresent(root / kRequests)) {
      for (const auto& entry : queue->entries()) {
        const std::string& name = entry.name;
        if (!name.starts_with(kTakenPrefix) || !name.ends_with(ending)) continue;
        // requestIdentifierOf has checked that digits and a dash come before the identifier, so
        // the text cut out below is the pid alone.
        if (!requestIdentifierOf(name)) continue;
        const std::string pid =
            name.substr(kTakenPrefix.size(), name.size() - kTakenPrefix.size() - ending.size());
        // ".taken-4121-<ID>.json" gives 4121. A number too large for int makes std::stoi throw,
        // which the catch below turns into not held.
        if (platform::processExists(std::stoi(pid))) return true;
      }
    }
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): nobody seen holding it
  }
  return false;
}

}  // namespace

std::vector<RequestEnd> waitForEnds(const fs::path& root, const std::vector<SentRequest>& sent,
                                    std::chrono::milliseconds recheck) {
  std::vector<RequestEnd> ends(sent.size());
  std::vector<int> unheld(sent.size(), 0);
  std::optional<platform::DirectoryEvents> events =
      platform::DirectoryEvents::open(root / kAcknowledgements);
  for (bool woken = true;;) {
    bool pending = false;
    for (std::size_t index = 0; index < sent.size(); ++index) {
      RequestEnd& end = ends[index];
      // A request the tracker could not identify keeps an empty RequestEnd, which reportOf reports
      // as not followed; ended requests are not read again.
      if (!sent[index].id || end.acknowledgement || end.converterGone) continue;
      const fs::path location = root / kAcknowledgements / (sent[index].id->text() + ".json");
      std::optional<Acknowledgement> ack = FinderConversion::tryRead<Acknowledgement>(location);
      if (ack && ack->terminal) {
        end.acknowledgement = std::move(ack);
        continue;
      }
      // Checked only when nothing woke the wait: a busy converter writes often.
      if (!woken) {
        // A held check resets the count, so only unheld checks in a row add up.
        unheld[index] = heldByConverter(root, *sent[index].id) ? 0 : unheld[index] + 1;
        // The acknowledgement may have ended between the look and the check.
        if (unheld[index] >= 2) {
          ack = FinderConversion::tryRead<Acknowledgement>(location);
          if (ack && ack->terminal) {
            end.acknowledgement = std::move(ack);
          } else {
            end.converterGone = true;
          }
          continue;
        }
      }
      pending = true;
    }
    if (!pending) return ends;
    // Without events every pass is a timeout pass, so the holder check runs each time after the
    // sleep.
    woken = events ? events->wait(recheck) : false;
    if (!events) std::this_thread::sleep_for(recheck);
  }
}

}  // namespace services
