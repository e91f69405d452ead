#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "platform/linux/run_loop.h"

// Acknowledgements are the providers' to read, and no one else removes them: without a sweep
// the state root would keep one file per request for ever.
namespace host {

// kAnswerKeeping: how long an answer that nothing more will happen to is kept after it was last
// written. A provider reads its answer within seconds; a week leaves room for anyone looking.
inline constexpr std::chrono::hours kAnswerKeeping{24 * 7};
// kSweepInterval: how often a host that keeps running sweeps again.
inline constexpr std::chrono::hours kSweepInterval{24};

// removeEndedAnswers removes the acknowledgements of `root` last written (mtime) more than
// `keep` before `now` that nothing more will happen to: terminal ones, and refusals (written
// non-terminal by earlier hosts and by providers, though nothing follows a refusal). An answer
// that is not terminal, that is younger, that does not decode or is not a regular file stays:
// a provider may still wait for it, or it is not one to judge. Returns how many went; errors
// are logged, never thrown.
std::size_t removeEndedAnswers(const std::filesystem::path& root,
                               std::filesystem::file_time_type now,
                               std::chrono::hours keep = kAnswerKeeping);

// AnswerSweeper runs removeEndedAnswers on a run loop: on the loop's first pass, then every
// kSweepInterval, as a deadline of the loop (no thread, no polling).
class AnswerSweeper final : private platform::RunLoopSource {
 public:
  // Adds itself to `loop`, which must outlive it.
  AnswerSweeper(platform::RunLoop& loop, std::filesystem::path root);
  ~AnswerSweeper();
  AnswerSweeper(const AnswerSweeper&) = delete;
  AnswerSweeper& operator=(const AnswerSweeper&) = delete;

 private:
  int descriptor() const override { return -1; }
  short events() const override { return 0; }
  std::optional<platform::MonotonicTime> deadline() const override { return next_; }
  void perform() override;

  platform::RunLoop& loop_;
  std::filesystem::path root_;
  platform::MonotonicTime next_;
};

}  // namespace host
