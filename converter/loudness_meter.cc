#include "converter/loudness_meter.h"

#include <ebur128.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/core/error.h"

namespace host {

struct LoudnessBlocks {
  explicit LoudnessBlocks(ebur128_state* made) : state(made) {}
  ~LoudnessBlocks() { ebur128_destroy(&state); }
  LoudnessBlocks(const LoudnessBlocks&) = delete;
  LoudnessBlocks& operator=(const LoudnessBlocks&) = delete;
  ebur128_state* state;
};

namespace {

// What libebur128 is asked: integrated loudness from a histogram (its memory stays small
// however long the file) and the true peak (4x oversampled).
constexpr int kModes = EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM | EBUR128_MODE_TRUE_PEAK;
// ebur128 accepts at most this many channels; a WAV header that says more is not one ffmpeg
// wrote for us.
constexpr unsigned kMostChannels = 64;

std::uint32_t littleEndian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int index = count - 1; index >= 0; --index) value = (value << 8) | bytes[index];
  return value;
}

// WavReader takes the bytes of a streamed WAV as they come: its header's chunks, then the
// float samples of its data chunk, whole frames at a time.
class WavReader {
 public:
  // take: false once the bytes are not a WAV of float samples.
  bool take(const unsigned char* bytes, std::size_t count) {
    pending_.insert(pending_.end(), bytes, bytes + count);
    if (!inData_ && !readHeader()) return !broken_;
    if (state_ == nullptr) return false;
    const std::size_t frameBytes = channels_ * sizeof(float);
    const std::size_t frames = pending_.size() / frameBytes;
    if (frames > 0) {
      samples_.resize(frames * channels_);
      std::memcpy(samples_.data(), pending_.data(), frames * frameBytes);
      if (ebur128_add_frames_float(state_->state, samples_.data(), frames) != EBUR128_SUCCESS) {
        return false;
      }
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(frames * frameBytes));
    }
    return true;
  }

  std::shared_ptr<LoudnessBlocks> state() const { return state_; }
  unsigned channels() const { return channels_; }

 private:
  // readHeader walks the chunks before "data"; false while more bytes are needed (or broken_).
  bool readHeader() {
    if (offset_ == 0) {
      if (pending_.size() < 12) return false;
      if (std::memcmp(pending_.data(), "RIFF", 4) != 0 ||
          std::memcmp(pending_.data() + 8, "WAVE", 4) != 0) {
        broken_ = true;
        return false;
      }
      offset_ = 12;
    }
    while (pending_.size() >= offset_ + 8) {
      const unsigned char* chunk = pending_.data() + offset_;
      const std::uint32_t size = littleEndian(chunk + 4, 4);
      if (std::memcmp(chunk, "data", 4) == 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(offset_ + 8));
        inData_ = true;
        return makeState();
      }
      const std::size_t padded = size + (size & 1U);
      if (pending_.size() < offset_ + 8 + padded) return false;
      if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
        formatTag_ = littleEndian(chunk + 8, 2);
        channels_ = littleEndian(chunk + 10, 2);
        rate_ = littleEndian(chunk + 12, 4);
        bits_ = littleEndian(chunk + 22, 2);
      }
      offset_ += 8 + padded;
    }
    return false;
  }

  bool makeState() {
    // 3 is IEEE float; 0xFFFE (extensible) is what ffmpeg writes for more than two channels.
    const bool floats = (formatTag_ == 3 || formatTag_ == 0xFFFE) && bits_ == 32;
    if (!floats || channels_ == 0 || channels_ > kMostChannels || rate_ == 0) {
      broken_ = true;
      return false;
    }
    ebur128_state* made = ebur128_init(channels_, rate_, kModes);
    if (made == nullptr) {
      broken_ = true;
      return false;
    }
    state_ = std::make_shared<LoudnessBlocks>(made);
    return true;
  }

  std::vector<unsigned char> pending_;
  std::vector<float> samples_;
  std::size_t offset_ = 0;
  bool inData_ = false;
  bool broken_ = false;
  unsigned formatTag_ = 0;
  unsigned channels_ = 0;
  unsigned rate_ = 0;
  unsigned bits_ = 0;
  std::shared_ptr<LoudnessBlocks> state_;
};

}  // namespace

std::optional<Loudness> albumLoudness(const std::vector<Loudness>& files) {
  std::vector<ebur128_state*> states;
  double peak = 0;
  for (const Loudness& file : files) {
    if (file.state == nullptr) return std::nullopt;
    states.push_back(file.state->state);
    peak = std::max(peak, file.truePeak);
  }
  double integrated = 0;
  if (states.empty() ||
      ebur128_loudness_global_multiple(states.data(), states.size(), &integrated) !=
          EBUR128_SUCCESS ||
      !std::isfinite(integrated)) {
    return std::nullopt;
  }
  return Loudness{integrated, peak, nullptr};
}

LoudnessMeter::LoudnessMeter() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) throw platform::errnoError(errno, "pipe");
  readEnd_ = platform::Descriptor(ends[0]);
  writeEnd_ = platform::Descriptor(ends[1]);
  thread_ = std::thread([this] { read(); });
}

LoudnessMeter::~LoudnessMeter() {
  // With no writer left the thread reads the end of the pipe and stops.
  writeEnd_.reset();
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> LoudnessMeter::ffmpegArguments(int stream, int descriptor) {
  std::vector<std::string> arguments;
  if (stream >= 0) {
    arguments = {"-map", "0:" + std::to_string(stream)};
  } else {
    arguments = {"-vn", "-sn", "-dn"};
  }
  arguments.insert(arguments.end(),
                   {"-map_metadata", "-1", "-fflags", "+bitexact", "-c:a", "pcm_f32le", "-f", "wav",
                    "pipe:" + std::to_string(descriptor)});
  return arguments;
}

void LoudnessMeter::read() {
  WavReader wav;
  unsigned char buffer[65536];
  bool readable = true;
  for (;;) {
    const ssize_t count = ::read(readEnd_.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    // Once the bytes make no sense the rest is drained all the same: ffmpeg must not block.
    if (readable) readable = wav.take(buffer, static_cast<std::size_t>(count));
  }
  const std::shared_ptr<LoudnessBlocks> blocks = wav.state();
  if (!readable || blocks == nullptr) {
    fault_ = "the decoded samples could not be read";
    return;
  }
  double integrated = 0;
  if (ebur128_loudness_global(blocks->state, &integrated) != EBUR128_SUCCESS ||
      !std::isfinite(integrated)) {
    fault_ = "it is silent or too short to measure";
    return;
  }
  double peak = 0;
  for (unsigned channel = 0; channel < wav.channels(); ++channel) {
    double channelPeak = 0;
    if (ebur128_true_peak(blocks->state, channel, &channelPeak) == EBUR128_SUCCESS) {
      peak = std::max(peak, channelPeak);
    }
  }
  result_ = Loudness{integrated, peak, blocks};
}

std::optional<Loudness> LoudnessMeter::result() {
  writeEnd_.reset();
  if (thread_.joinable()) thread_.join();
  return result_;
}

}  // namespace host
