/*
 * Runs handed-over Work one at a time on its own thread with its own prober. run parks the Work
 * under the mutex and wakes serve; the destructor sets leaving_, wakes serve and joins it.
 */
#include "converter/job_starter.h"

#include <utility>

namespace host {

JobStarter::JobStarter(std::filesystem::path prober)
    : prober_(std::move(prober)), thread_([this] { serve(); }) {}

JobStarter::~JobStarter() {
  {
    const std::lock_guard lock(mutex_);
    leaving_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void JobStarter::run(Work work) {
  {
    const std::lock_guard lock(mutex_);
    work_ = std::move(work);
  }
  wake_.notify_one();
}

void JobStarter::serve() {
  for (;;) {
    Work work;
    {
      std::unique_lock lock(mutex_);
      // A Work still pending when leaving_ is set is run first; the loop ends only when none is
      // left.
      wake_.wait(lock, [this] { return leaving_ || work_; });
      if (!work_) return;  // leaving, with nothing in hand
      work = std::exchange(work_, nullptr);
    }
    work(prober_);
  }
}

}  // namespace host
