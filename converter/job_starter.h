#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "converter/input_prober.h"

namespace host {

// JobStarter starts jobs away from the run loop, one at a time, on a thread of its own with a
// prober of its own: learning what an input holds reads the file, which on a slow mount (sshfs,
// SMB) or a stuck device takes seconds, and only that job may wait for it. The thread lives as
// long as the starter: the children it starts (the prober, ffmpeg) end with this process, and
// their parent-death signal is that thread's.
class JobStarter {
 public:
  using Work = std::function<void(InputProber&)>;

  // `prober`: the prober program (InputProber; empty: ffprobe for each input).
  explicit JobStarter(std::filesystem::path prober);
  // Waits for the work in hand, bounded by the prober's time limit and ffmpeg's start.
  ~JobStarter();
  JobStarter(const JobStarter&) = delete;
  JobStarter& operator=(const JobStarter&) = delete;

  // run hands `work` to the thread; the caller gives no more until `work` has told it (through
  // the run loop) that it is done.
  void run(Work work);

 private:
  void serve();

  InputProber prober_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Work work_;
  bool leaving_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace host
