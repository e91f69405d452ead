/*
 * Runs a split encode from start to end. It checks the setting, opens the output, decodes the
 * input, plans the parts, encodes each part on its own thread through runParts, and writes the
 * joined stream through HiddenOutput. For FLAC, an extra thread takes the MD5 beside the parts,
 * and the stream head goes before the frames. For MP3, the parts' frames are concatenated once
 * each part is seen to meet the one before it, and the caller's ID3v2 bytes go first. Each stage's
 * thread processor time goes into SplitTimes.
 */
#include "converter/split/split_encoding.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include "converter/split/decoded_audio.h"
#include "converter/split/flac_join.h"
#include "converter/split/flac_parts.h"
#include "converter/split/mp3_join.h"
#include "converter/split/mp3_parts.h"
#include "converter/split/part_plan.h"

namespace split {
namespace {

[[noreturn]] void systemFailure(const std::string& what, const std::filesystem::path& path) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

// HiddenOutput: a hidden file beside the output that becomes the output only by `place`, and is
// removed otherwise; or a file the caller made and names, only written here.
class HiddenOutput {
 public:
  explicit HiddenOutput(const std::filesystem::path& output)
      : path_(output.parent_path() / (".tonebrook-split-XXXXXX")) {
    // mkostemp replaces the trailing XXXXXX in the buffer with a unique name and creates the file
    // exclusively, so the real name is read back from the buffer. Only a file made here is marked
    // owned.
    std::string name = path_.string();
    descriptor_ = mkostemp(name.data(), O_CLOEXEC);
    if (descriptor_ < 0) systemFailure("cannot create a file beside", output);
    path_ = name;
    owned_ = true;
  }
  // A caller's descriptor: owned_ stays false, so the destructor neither closes it nor unlinks
  // `output`, and finish leaves syncing to the caller.
  HiddenOutput(int descriptor, const std::filesystem::path& output)
      : path_(output), descriptor_(descriptor) {}
  // Runs on every exit, success included. After place has linked the final name, unlinking the
  // hidden name leaves the output behind; after a failure or a stop it removes the file's only
  // name.
  ~HiddenOutput() {
    if (!owned_) return;
    if (descriptor_ >= 0) close(descriptor_);
    unlink(path_.c_str());
  }
  HiddenOutput(const HiddenOutput&) = delete;
  HiddenOutput& operator=(const HiddenOutput&) = delete;

  // append: `bytes` after what is written, through a buffer (FLAC frames come a few KiB each).
  void append(std::span<const std::uint8_t> bytes) {
    // The buffer is flushed first when the new bytes would not fit, so the bytes on disk keep the
    // order of the appends; a piece of kBuffer bytes or more is then written directly, without a
    // copy.
    if (buffer_.size() + bytes.size() > kBuffer) flush();
    if (bytes.size() >= kBuffer) {
      writeAll(bytes);
    } else {
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
  }
  // finish: everything appended written; on the disk too when the name is given here. The
  // caller that names its own file decides that itself (the converter, as for ffmpeg's output).
  void finish() {
    flush();
    if (owned_ && fsync(descriptor_) != 0) systemFailure("cannot write", path_);
  }
  // place: the output under its final name; a link, so a file that took the name meanwhile is
  // never replaced.
  void place(const std::filesystem::path& output) {
    // link fails with EEXIST when the name is taken, which raises runtime_error; the destructor
    // still unlinks the hidden file.
    if (link(path_.c_str(), output.c_str()) != 0) systemFailure("cannot name", output);
  }

 private:
  static constexpr std::size_t kBuffer = 1 << 20;

  void flush() {
    writeAll(buffer_);
    buffer_.clear();
  }
  void writeAll(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t written = ::write(descriptor_, bytes.data() + done, bytes.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) systemFailure("cannot write", path_);
      done += static_cast<std::size_t>(written);
    }
  }

  std::filesystem::path path_;
  int descriptor_ = -1;
  bool owned_ = false;
  std::vector<std::uint8_t> buffer_;
};

// from_chars must consume the whole string, so "5x" or " 5" are refused; the levels accepted are 0
// to 12.
int flacCompressionNamed(const std::string& setting) {
  int level = -1;
  const auto [end, error] = std::from_chars(setting.data(), setting.data() + setting.size(), level);
  if (error != std::errc{} || end != setting.data() + setting.size() || level < 0 || level > 12) {
    throw std::invalid_argument("not a FLAC compression level: " + setting);
  }
  return level;
}

// Counts only the calling thread's processor time, so each stage is measured on the thread doing
// it and time spent waiting is left out.
std::chrono::nanoseconds threadTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// runParts: `encode(index, stop)` for every index at once, one thread each; the first part to
// fail stops the others, and its error is thrown once all have ended.
template <typename Result, typename Encode>
std::vector<Result> runParts(std::size_t count, const std::stop_token& stop, SplitTimes& times,
                             Encode encode) {
  std::vector<std::chrono::nanoseconds> spent(count);
  std::stop_source parts;
  // The caller's stop is forwarded into a source of this call's own, so a failing part can stop
  // its siblings without touching the caller's token.
  const std::stop_callback forward(stop, [&parts] { parts.request_stop(); });
  std::vector<Result> results(count);
  std::exception_ptr failure;
  std::mutex failureLock;
  {
    // The threads live only in this block: leaving it destroys the jthreads, which joins each one,
    // so results, spent and failure are complete below.
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
      threads.emplace_back([&, index] {
        try {
          const auto started = threadTime();
          results[index] = encode(index, parts.get_token());
          spent[index] = threadTime() - started;
        } catch (...) {
          const std::lock_guard lock(failureLock);
          if (!failure) failure = std::current_exception();
          parts.request_stop();
        }
      });
    }
  }
  // Rethrown only after every thread has ended, so no part is still running when the caller
  // unwinds.
  if (failure) std::rethrow_exception(failure);
  for (const auto part : spent) {
    times.parts += part;
    times.longestPart = std::max(times.longestPart, part);
  }
  return results;
}

}  // namespace

SplitOutcome encodeInParts(const SplitRequest& request, const std::stop_token& stop,
                           SplitProgress& progress) {
  if (request.parts < 1) throw std::invalid_argument("a file is encoded in one part or more");
  // Settings are parsed before any file is made, so a bad setting throws and leaves nothing
  // behind.
  const int flacLevel =
      request.format == SplitFormat::flac ? flacCompressionNamed(request.setting) : 0;
  const Mp3Quality mp3Quality =
      request.format == SplitFormat::mp3 ? mp3QualityNamed(request.setting) : Mp3Quality{};
  const bool named = request.outputDescriptor < 0;
  // symlink_status makes a dangling symbolic link count as a taken name. A name taken after this
  // check is still caught by link in place.
  if (named && std::filesystem::exists(std::filesystem::symlink_status(request.output))) {
    throw std::runtime_error(request.output.string() + " already exists");
  }
  std::optional<HiddenOutput> made;
  if (named) made.emplace(request.output);
  HiddenOutput& hidden = named ? *made : made.emplace(request.outputDescriptor, request.output);

  auto started = threadTime();
  const DecodedAudio audio = decodeAudio(request.input, stop);
  if (stop.stop_requested()) return {};
  progress.total = audio.frames();
  SplitOutcome outcome;
  outcome.samples = audio.frames();
  outcome.times.decoding = threadTime() - started;
  if (request.format == SplitFormat::flac) {
    const int blockSize = flacBlockSize(audio, flacLevel);
    const std::vector<Part> plan = planParts(audio.frames(), request.parts, blockSize);
    // The MD5 of the whole signal cannot be cut in parts; it is taken beside them.
    std::array<std::uint8_t, 16> md5{};
    // One thread more than there are parts: the last index takes the MD5 of the whole signal and
    // returns no frames, so it adds nothing to the frames written.
    const auto parts = runParts<std::vector<FlacFrame>>(
        plan.size() + 1, stop, outcome.times,
        [&](std::size_t index, const std::stop_token& partStop) {
          if (index == plan.size()) {
            md5 = flacMd5(audio);
            return std::vector<FlacFrame>{};
          }
          return encodeFlacPart(audio, plan[index], flacLevel, partStop, progress.encoded);
        });
    // Parts return nothing once stopped, so joining them here would give a partial stream.
    if (stop.stop_requested()) return outcome;
    started = threadTime();
    hidden.append(flacStreamHead(parts, {audio.sampleRate, audio.channels, audio.bits, blockSize},
                                 audio, md5, request.tags));
    for (const std::vector<FlacFrame>& part : parts) {
      for (const FlacFrame& frame : part) hidden.append(frame);
    }
    outcome.parts = static_cast<int>(plan.size());
  } else {
    const std::vector<Part> plan = mp3Parts(audio, request.parts);
    const auto parts = runParts<std::vector<Mp3Frame>>(
        plan.size(), stop, outcome.times, [&](std::size_t index, const std::stop_token& partStop) {
          return encodeMp3Part(audio, plan[index], index + 1 == plan.size(), mp3Quality, partStop,
                               progress.encoded);
        });
    if (stop.stop_requested()) return outcome;
    started = threadTime();
    std::vector<Mp3Frame> frames;
    for (const std::vector<Mp3Frame>& part : parts) {
      if (part.empty()) throw std::runtime_error("an MP3 part gave no frames");
      if (!frames.empty() && !windowsMeet(frames.back(), part.front())) {
        throw std::runtime_error("two MP3 parts disagree on the window shape where they meet");
      }
      frames.insert(frames.end(), part.begin(), part.end());
    }
    if (request.tags) hidden.append(*request.tags);
    hidden.append(layOutMp3(frames, mp3TagFacts(audio, mp3Quality)));
    outcome.parts = static_cast<int>(plan.size());
  }
  hidden.finish();
  // A stop arriving during the join still leaves no named output: place is skipped and the
  // destructor unlinks the hidden file.
  if (stop.stop_requested()) return outcome;
  if (named) hidden.place(request.output);
  outcome.times.joining = threadTime() - started;
  outcome.completed = true;
  return outcome;
}

}  // namespace split
