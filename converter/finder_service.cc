#include "converter/finder_service.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <system_error>
#include <utility>

#include "converter/answer_sweeper.h"
#include "converter/answering.h"
#include "converter/request_board.h"
#include "converter/request_choices.h"
#include "converter/takeover.h"
#include "exchange/constants.h"
#include "exchange/formats.h"
#include "exchange/json_form.h"
#include "exchange/record_files.h"
#include "host/log.h"
#include "host/notifier_command.h"
#include "host/roles.h"
#include "platform/core/files.h"
#include "platform/core/unicode.h"
#include "platform/linux/directory_events.h"
#include "platform/notifications/progress_notification.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Where the kernel gives no watch on the queue, it is looked at this often.
constexpr std::chrono::milliseconds kPassWait{50};
// A request whose answer could not be written is tried again after this.
constexpr std::chrono::seconds kAnswerRetry{1};

// removeStaleTemporaryFiles: what a killed host left half written (acknowledgements and the
// arrival sign). Best effort: they cost only space, and the next host tries again.
void removeStaleTemporaryFiles(const fs::path& root) {
  namespace names = FinderConversion::names;
  try {
    FinderConversion::removeStaleTemporaryFiles(root, {names::kPackagedInbox},
                                                names::kAcknowledgements);
  } catch (const std::exception& error) {
    logEvent(std::string("stale temporary files not removed: ") + error.what());
  }
}

void leaveArrivalSign(const fs::path& root, const std::vector<std::string>& arguments) {
  const FinderConversion::json_form::Json sign = {{"pid", platform::processId()},
                                                  {"arguments", arguments}};
  FinderConversion::prepare(root);
  FinderConversion::writeDocument(FinderConversion::json_form::dumpDocument(sign),
                                  root / FinderConversion::names::kPackagedInbox);
}

// QueueServer serves one state root until it leaves: one run loop wakes it when a request
// lands in the queue (inotify), when a converter ends or writes (the engine's descriptors), and
// at the few moments it has chosen (a retry, the stall check, the idle limit).
class QueueServer final : private platform::RunLoopSource {
 public:
  explicit QueueServer(const FinderServiceOptions& options)
      : root_(options.root),
        idleLimit_(options.idleSeconds),
        onSettled_(options.onSettled),
        board_(
            loop_, options.parallelJobs, std::chrono::duration<double>(options.stallSeconds),
            [this](const RequestOutcome& outcome) { ended(outcome); }, options.parallelFromSettings,
            options.prober),
        showProgress_(options.showProgress) {}

  std::optional<FinderConversion::LifecycleLock> run() {
    removeStaleTemporaryFiles(root_);
    try {
      for (AcceptedRequest& resumed :
           resumeAbandoned(root_, [this](const RequestOutcome& outcome) { ended(outcome); })) {
        board_.add(std::move(resumed));
      }
    } catch (const std::exception& error) {
      logEvent(std::string("unfinished work of earlier hosts not taken over: ") + error.what());
    }
    // Watched before the queue is first read, so a request that lands after that read still
    // wakes the loop.
    arrivals_ = platform::DirectoryEvents::open(FinderConversion::requests(root_));
    loop_.addSource(*this);
    if (showProgress_) {
      progress_ = platform::ProgressNotification::connect(
          loop_, [this](const std::vector<std::string>& requests) { cancel(requests); });
    }
    lastActivity_ = Clock::now();
    for (;;) {
      loop_.runUntil(idleDeadline());
      tellEnded();
      if (board_.busy() || Clock::now() - lastActivity_ < idleLimit_) continue;
      if (std::optional<Exit> exit = closeWindow()) {
        loop_.removeSource(*this);
        return std::move(exit->lock);
      }
      lastActivity_ = Clock::now();
    }
  }

 private:
  struct Exit {
    std::optional<FinderConversion::LifecycleLock> lock;
  };

  platform::MonotonicTime idleDeadline() const {
    const auto from = board_.busy() ? Clock::now() : lastActivity_;
    return std::chrono::time_point_cast<platform::Seconds>(from + idleLimit_);
  }

  // The queue as a source of the run loop: its watch's descriptor, and the times it looks
  // without one (a retry due, no watch to be had).
  int descriptor() const override { return arrivals_ ? arrivals_->descriptor() : -1; }
  short events() const override { return POLLIN; }
  std::optional<platform::MonotonicTime> deadline() const override {
    std::optional<Clock::time_point> next;
    if (lookNow_) next = Clock::now();
    if (!arrivals_) next = Clock::now() + kPassWait;
    for (const auto& [name, retry] : retryAfter_) next = next ? std::min(*next, retry) : retry;
    if (!next) return std::nullopt;
    return std::chrono::time_point_cast<platform::Seconds>(*next);
  }
  void perform() override {
    showProgress();
    bool look = std::exchange(lookNow_, false);
    if (!arrivals_) {
      // No watch yet (no queue folder, or the kernel refused one): look by time meanwhile.
      arrivals_ = platform::DirectoryEvents::open(FinderConversion::requests(root_));
      look = true;
    } else if (arrivals_->drain()) {
      look = true;
    }
    const auto now = Clock::now();
    for (const auto& [name, retry] : retryAfter_) look = look || retry <= now;
    if (look && answerWaiting(false)) lastActivity_ = Clock::now();
  }

  // ended hears a request that has ended. With the progress shown, its outcome waits for the
  // rest of its batch, to be told with them in the progress notification's place.
  void ended(const RequestOutcome& outcome) {
    lastActivity_ = Clock::now();
    loop_.stop();  // the idle limit is counted from now, and the batch may have ended
    if (!showProgress_) {
      if (onSettled_) onSettled_(outcome);
      return;
    }
    ended_ = ended_ ? combined(*std::move(ended_), outcome) : outcome;
  }

  // tellEnded tells the batch's outcome once nothing of it is left to convert.
  void tellEnded() {
    if (!ended_ || board_.busy()) return;
    RequestOutcome outcome = *std::exchange(ended_, std::nullopt);
    if (progress_) {
      // A job tracker ends the job with what went wrong, the same words the outcome leads with.
      const platform::DesktopNotification told = notificationFor(outcome);
      outcome.replaces =
          progress_->finish(told.failure || outcome.cancelled > 0 ? told.summary : std::string());
    }
    if (onSettled_) onSettled_(outcome);
  }

  // showProgress: "Converting to MP3" / "3 of 16 files · 42 %", while there is work.
  void showProgress() {
    if (!progress_ || !board_.busy()) return;
    const RequestBoard::BatchProgress batch = board_.batch();
    if (batch.jobs == 0) return;
    const double done =
        (static_cast<double>(batch.ended) + batch.running) / static_cast<double>(batch.jobs);
    const int percent = static_cast<int>(std::clamp(done, 0.0, 1.0) * 100.0);
    progress_->show(
        {batch.format.empty() ? "Converting"
                              : "Converting to " + FinderConversion::shownNameOf(batch.format),
         std::to_string(batch.ended) + " of " + std::to_string(batch.jobs) +
             (batch.jobs == 1 ? " file" : " files") + " \u00b7 " + std::to_string(percent) + " %",
         percent, batch.ended, batch.jobs, batch.destination.string()});
  }

  // cancel stops the named requests (upper-case identifiers; none named: every one).
  void cancel(const std::vector<std::string>& requests) {
    if (requests.empty()) {
      if (board_.cancelAll()) logEvent("the work in flight was cancelled");
      return;
    }
    for (const std::string& text : requests) {
      const std::optional<platform::Uuid> id = platform::Uuid::parse(text);
      if (id && board_.cancel(*id)) logEvent("request " + id->text() + ": cancelled");
    }
  }

  // answerWaiting takes and answers every waiting request; true when it answered one. A request
  // whose answer could not be written goes back to the queue, and this host tries it again
  // only after a while; in the last look (`lastLook`) not at all, since it cannot answer it.
  bool answerWaiting(bool lastLook) {
    std::optional<platform::Directory> queue = openQueue();
    if (!queue) return false;
    bool answered = false;
    for (const std::string& name : steps::oldestFirst(*queue, FinderConversion::isRecordName)) {
      if (auto retry = retryAfter_.find(name); retry != retryAfter_.end()) {
        if (lastLook || Clock::now() < retry->second) continue;
      }
      std::optional<TakenRequest> taken =
          steps::holdAsMine(*queue, name, name, steps::Hold::evenUnlocked);
      if (!taken) continue;
      try {
        if (auto accepted = answerRequest(root_, *std::move(taken))) {
          board_.add(*std::move(accepted));
        }
        retryAfter_.erase(name);
        answered = true;
      } catch (const std::exception& error) {
        logEvent("request " + platform::validUtf8(fs::path(name).stem().string()) +
                 ": not answered, left in the queue: " + error.what());
        retryAfter_[name] = Clock::now() + kAnswerRetry;
      }
    }
    return answered;
  }

  // openQueue: the queue directory, never through a link in its place; nullopt while there is
  // none. A queue that cannot be opened is logged once, not on every pass.
  std::optional<platform::Directory> openQueue() {
    try {
      std::optional<platform::Directory> queue =
          FinderConversion::existingStateDirectory(root_, FinderConversion::names::kRequests);
      queueFault_.clear();
      return queue;
    } catch (const std::exception& error) {
      if (queueFault_ != error.what()) logEvent(std::string("queue not served: ") + error.what());
      queueFault_ = error.what();
      return std::nullopt;
    }
  }

  // closeWindow: the lifecycle lock and a last look at the queue. Leaving (an Exit) only when
  // the lock is free and nothing waits; a delivery holding the lock keeps this host serving.
  std::optional<Exit> closeWindow() {
    Exit exit;
    try {
      exit.lock.emplace(FinderConversion::LifecycleLock::acquire(root_));
    } catch (const FinderConversion::LockHeld&) {
      return std::nullopt;
    } catch (const platform::Error&) {
      // No lock can be had at all, so no delivery can queue anything: the look alone will do.
    }
    if (answerWaiting(true)) return std::nullopt;
    return exit;
  }

  fs::path root_;
  std::chrono::duration<double> idleLimit_;
  platform::RunLoop loop_;
  OutcomeHandler onSettled_;
  RequestBoard board_;
  bool showProgress_ = false;
  std::unique_ptr<platform::ProgressNotification> progress_;
  std::optional<RequestOutcome> ended_;  // of the requests of this batch that have ended
  AnswerSweeper sweeper_{loop_, root_};  // old answers go at the first pass, then daily
  Clock::time_point lastActivity_ = Clock::now();
  bool lookNow_ = true;  // the first pass looks at the queue
  std::map<std::string, Clock::time_point> retryAfter_;
  std::optional<platform::DirectoryEvents> arrivals_;
  std::string queueFault_;  // the last reason the queue could not be opened, logged once
};

}  // namespace

std::optional<FinderServiceOptions> parseFinderServiceArguments(
    const std::vector<std::string>& arguments) {
  FinderServiceOptions options;
  if (arguments.empty()) {
    options.root = FinderConversion::stateRoot();
    return options;
  }
  if (arguments.size() != 2 || arguments[0] != FinderConversion::kVerifyFinderInboxOption ||
      arguments[1].empty()) {
    return std::nullopt;
  }
  options.root = fs::absolute(arguments[1]);
  options.verification = true;
  return options;
}

std::optional<FinderConversion::LifecycleLock> serveQueue(
    const FinderServiceOptions& options, const std::vector<std::string>& arguments) {
  if (options.verification) leaveArrivalSign(options.root, arguments);
  return QueueServer(options).run();
}

int runFinderService(const std::vector<std::string>& arguments) {
  std::optional<FinderServiceOptions> options = parseFinderServiceArguments(arguments);
  if (!options) {
    std::fputs(kFinderServiceUsage, stderr);
    return 2;
  }
  // Each request that ends is told on the desktop by the bundle's notifier.
  options->onSettled = notifyingHandler(notifierOfThisHost());
  options->showProgress = true;
  options->prober = helperOfThisHost(kProberProgram);
  // `[jobs] parallel`: by default one conversion per core, ffmpeg encoding on one thread; each
  // request then sets it again from the settings it was accepted with.
  options->parallelJobs = currentSettings().parallelJobs();
  options->parallelFromSettings = true;
  std::vector<std::string> all{std::string(FinderConversion::kFinderServiceOption)};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // Held until the process is gone: a delivery that gets the lock then finds no host running
  // and launches one.
  if (std::optional<FinderConversion::LifecycleLock> lock = serveQueue(*options, all)) {
    lock->keepUntilExit();
  }
  return 0;
}

}  // namespace host
