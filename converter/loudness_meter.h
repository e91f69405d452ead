#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/descriptor.h"

// The loudness of a conversion, measured (EBU R128, true peak) from the samples ffmpeg decodes
// for the conversion itself: ffmpeg writes them, as 32-bit float WAV, to a second output, a pipe
// a thread of this meter reads and hands to libebur128. One decode serves both.
namespace host {

// ReplayGain 2.0's reference loudness, and R128's (Opus, RFC 7845).
inline constexpr double kReplayGainReference = -18.0;
inline constexpr double kR128Reference = -23.0;

// LoudnessBlocks: libebur128's state of one measured file (loudness_meter.cc).
struct LoudnessBlocks;

// Loudness: one file's measurement. `state` keeps libebur128's histogram, so an album's
// loudness is measured over its files' blocks together (not an average of their loudness).
struct Loudness {
  double integrated = 0;  // LUFS
  double truePeak = 0;    // linear, 1.0 is full scale
  std::shared_ptr<LoudnessBlocks> state;
};

// AlbumLoudness: the loudness of `files` together and their highest true peak; nullopt when
// there are none or libebur128 cannot tell (silence only).
std::optional<Loudness> albumLoudness(const std::vector<Loudness>& files);

// LoudnessMeter reads one ffmpeg output of float WAV from a pipe on a thread of its own, for as
// long as that ffmpeg writes. It is made before ffmpeg starts: ffmpeg gets writeEnd() (the
// caller passes it and closes its own copy with closeWriteEnd), and the meter reads until
// ffmpeg closes it. The destructor waits for the thread, which ends when no writer is left.
class LoudnessMeter {
 public:
  // LoudnessMeter makes the pipe and starts the reading thread; throws platform::Error when
  // the pipe cannot be made.
  LoudnessMeter();
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  int writeEnd() const noexcept { return writeEnd_.get(); }
  void closeWriteEnd() noexcept { writeEnd_.reset(); }
  // ffmpegArguments: the second output's options, for the audio stream `stream` of input 0 (-1:
  // the one ffmpeg picks), writing to the descriptor `descriptor` in ffmpeg.
  static std::vector<std::string> ffmpegArguments(int stream, int descriptor);

  // result, once ffmpeg has ended: the measurement, or nullopt and `fault()` says why (not a
  // WAV it can read, silent or shorter than one 400 ms block). Waits for the thread.
  std::optional<Loudness> result();
  const std::string& fault() const noexcept { return fault_; }

 private:
  void read();

  platform::Descriptor readEnd_;
  platform::Descriptor writeEnd_;
  std::optional<Loudness> result_;
  std::string fault_;
  std::thread thread_;  // last: started once the rest is made
};

}  // namespace host
