/*
 * Runs one split encode for the host on a thread of its own. splitChoiceFor decides, from the
 * probed input and the ffmpeg encoder arguments, whether a conversion can be split and with which
 * setting; splitMemoryFits bounds the memory the decoded input would take. The constructor starts
 * the thread. run first has ffmpeg write the tags a whole-file conversion would carry, keeps only
 * the metadata blocks or the ID3v2 tag from them, and then calls encodeInParts on the caller's
 * descriptor. The result is published through finished_ and failure_, and an eventfd is written so
 * that a poller wakes.
 */
#include "converter/split_job.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "converter/failure_reasons.h"
#include "host/log.h"
#include "platform/core/error.h"
#include "platform/core/output_capture.h"
#include "platform/core/spawn.h"
#include "prober/picture_limits.h"

namespace host {
namespace {

// How ffmpeg is given the input and the file it writes the tags to.
constexpr int kInputDescriptor = 3;
constexpr int kTagsDescriptor = 5;
constexpr std::size_t kErrorTextLimit = 4096;

// The input is handed over as its open descriptor through /proc/self/fd, so the encoder opens the
// file this descriptor refers to.
std::string inputPath(const platform::RegularFile& input) {
  return "/proc/self/fd/" + std::to_string(input.descriptor());
}

// flacBlocksAfterStreamInfo: a FLAC stream's metadata blocks but its STREAMINFO, the last one
// flagged as last; empty for bytes that are not such a stream.
std::vector<std::uint8_t> flacBlocksAfterStreamInfo(const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> blocks;
  if (stream.size() < 4 ||
      std::string_view(reinterpret_cast<const char*>(stream.data()), 4) != "fLaC") {
    return blocks;
  }
  std::size_t lastHeader = SIZE_MAX;
  for (std::size_t at = 4; at + 4 <= stream.size();) {
    // Each block header is one byte holding the last flag and the type, then a 24-bit big-endian
    // length.
    const bool last = (stream[at] & 0x80) != 0;
    const int type = stream[at] & 0x7F;
    const std::size_t length =
        std::size_t{stream[at + 1]} << 16 | std::size_t{stream[at + 2]} << 8 | stream[at + 3];
    // A block that runs past the bytes ends the walk; the blocks copied so far are kept.
    if (at + 4 + length > stream.size()) break;
    // Type 0 is STREAMINFO and is skipped. Every other block is copied with its last flag cleared,
    // and lastHeader remembers where the newest one starts.
    if (type != 0) {
      lastHeader = blocks.size();
      blocks.insert(blocks.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                    stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
      blocks[lastHeader] &= 0x7F;
    }
    if (last) break;
    at += 4 + length;
  }
  // Only the final block copied is flagged as last, whatever flags the source carried.
  if (lastHeader != SIZE_MAX) blocks[lastHeader] |= 0x80;
  return blocks;
}

// id3v2Tag: the ID3v2 tag an MP3 stream begins with (header, frames, footer); empty when none.
std::vector<std::uint8_t> id3v2Tag(const std::vector<std::uint8_t>& stream) {
  if (stream.size() < 10 || stream[0] != 'I' || stream[1] != 'D' || stream[2] != '3') return {};
  // The ID3v2 size is syncsafe, seven bits from each of four bytes: 00 00 02 01 gives 2 × 128 + 1
  // = 257.
  const std::size_t size = std::size_t{stream[6] & 0x7Fu} << 21 |
                           std::size_t{stream[7] & 0x7Fu} << 14 |
                           std::size_t{stream[8] & 0x7Fu} << 7 | (stream[9] & 0x7Fu);
  // Bit 0x10 of the flags byte announces a 10-byte footer after the frames.
  const std::size_t whole = 10 + size + ((stream[5] & 0x10) != 0 ? 10 : 0);
  if (whole > stream.size()) return {};
  return {stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(whole)};
}

// Reads with pread from offset 0, so the descriptor's file position plays no part.
std::vector<std::uint8_t> wholeFile(int descriptor) {
  std::vector<std::uint8_t> bytes;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(descriptor, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw platform::errnoError(errno, "read");
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
    at += got;
  }
  return bytes;
}

}  // namespace

bool splitMemoryFits(std::string_view codec, std::uintmax_t inputBytes) {
  // Example: a 600 MB FLAC counts as 1.8 GB held, and a 600 MB PCM file as 800 MB.
  const double held = static_cast<double>(inputBytes) * (codec.starts_with("pcm_") ? 4.0 / 3 : 3);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return false;
  const double memory = static_cast<double>(pages) * static_cast<double>(pageSize);
  // Splits only when the estimate is at most a quarter of physical memory and at most 2 GiB; when
  // the memory size is unknown, nothing is split.
  return held <= memory / 4 && held <= 2.0 * 1024 * 1024 * 1024;
}

std::optional<SplitChoice> splitChoiceFor(const OutputFormat& format,
                                          const std::vector<std::string>& encoder,
                                          const std::optional<InputFacts>& facts,
                                          std::uintmax_t inputBytes) {
  if (!facts || facts->duration <= kSplitLeastSeconds) return std::nullopt;
  const ProbedStream* audio = facts->firstAudio();
  if (audio == nullptr || (audio->bitsPerSample != 16 && audio->bitsPerSample != 24)) {
    return std::nullopt;
  }
  const std::string& codec = audio->codec;
  // Only 16- or 24-bit PCM and the three codecs named here are split; anything else is converted
  // whole.
  if (!codec.starts_with("pcm_s16") && !codec.starts_with("pcm_s24") && codec != "flac" &&
      codec != "alac" && codec != "wavpack") {
    return std::nullopt;
  }
  if (!splitMemoryFits(codec, inputBytes)) return std::nullopt;
  // Only the arguments the settings give (exchange/formats.h): two options after the codec.
  if (encoder.size() != 4 || encoder[0] != "-c:a") return std::nullopt;
  if (format.name == "flac" && encoder[1] == "flac" && encoder[2] == "-compression_level") {
    return SplitChoice{split::SplitFormat::flac, encoder[3]};
  }
  if (format.name == "mp3" && encoder[1] == "libmp3lame") {
    // Example: -q:a 2 becomes vbr-2 and -b:a 192k becomes cbr-192; a bit rate without the k suffix
    // is not split.
    if (encoder[2] == "-q:a") return SplitChoice{split::SplitFormat::mp3, "vbr-" + encoder[3]};
    if (encoder[2] == "-b:a" && encoder[3].ends_with('k')) {
      return SplitChoice{split::SplitFormat::mp3,
                         "cbr-" + encoder[3].substr(0, encoder[3].size() - 1)};
    }
  }
  return std::nullopt;
}

SplitJob::SplitJob(platform::RegularFile input, platform::Descriptor output, SplitChoice choice,
                   int parts, std::vector<std::string> metadata, std::map<int, int> passed)
    : input_(std::move(input)),
      output_(std::move(output)),
      choice_(std::move(choice)),
      parts_(parts),
      metadata_(std::move(metadata)),
      passed_(std::move(passed)),
      end_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // The eventfd is checked before the thread starts, so run can always write to it.
  if (!end_.valid()) throw platform::errnoError(errno, "eventfd");
  thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
}

SplitJob::~SplitJob() {
  // The stop reaches encodeInParts through run's token; joining then keeps the thread from using
  // members after destruction.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> SplitJob::ended() {
  if (!finished_.load(std::memory_order_acquire)) return std::nullopt;
  if (thread_.joinable()) thread_.join();
  return failure_;
}

double SplitJob::done() const noexcept {
  const std::int64_t total = progress_.total.load(std::memory_order_relaxed);
  // Zero until decoding has set the total, which also keeps the division away from zero.
  if (total <= 0) return 0;
  const auto encoded = static_cast<double>(progress_.encoded.load(std::memory_order_relaxed));
  return std::min(1.0, encoded / static_cast<double>(total));
}

std::vector<std::uint8_t> SplitJob::tagsOf() {
  const bool flac = choice_.format == split::SplitFormat::flac;
  platform::Descriptor tags(::memfd_create("tonebrook-tags", MFD_CLOEXEC));
  if (!tags.valid()) throw platform::errnoError(errno, "memfd_create");
  // The arguments of a whole-file conversion, for no audio: what the muxer writes in front.
  std::vector<std::string> arguments{"ffmpeg",       "-nostdin",
                                     "-hide_banner", "-loglevel",
                                     "error",        "-y",
                                     "-max_pixels",  std::to_string(prober::kLargestPicturePixels),
                                     "-i",           "file:/dev/fd/3"};
  arguments.insert(arguments.end(), metadata_.begin(), metadata_.end());
  // -frames:a 1 limits the audio to one frame; the parsers below keep only the tag bytes from what
  // is written.
  arguments.insert(arguments.end(), {"-c:a", flac ? "flac" : "libmp3lame", "-frames:a", "1", "-f",
                                     flac ? "flac" : "mp3", "file:/dev/fd/5"});
  platform::OutputCapture errors(kErrorTextLimit);
  platform::SpawnOptions spawn;
  spawn.arguments = std::move(arguments);
  spawn.searchPath = true;
  spawn.passed = passed_;
  // The input and the tag file become descriptors 3 and 5 in the child, matching the file:/dev/fd
  // paths in the arguments; the descriptors in passed_ are handed over as well.
  spawn.passed[kInputDescriptor] = input_.descriptor();
  spawn.passed[kTagsDescriptor] = tags.get();
  spawn.errors = errors.target();
  spawn.endsWithThisProcess = true;
  platform::ChildProcess tagger = platform::ChildProcess::spawn(spawn);
  errors.closeWriteEnd();
  const int status = tagger.wait();
  errors.collect();
  if (std::optional<std::string> failure =
          converterFailure(status, errors.text(), {"file:/dev/fd/3", "file:/dev/fd/5"})) {
    throw std::runtime_error("writing the tags: " + *failure);
  }
  const std::vector<std::uint8_t> written = wholeFile(tags.get());
  return flac ? flacBlocksAfterStreamInfo(written) : id3v2Tag(written);
}

void SplitJob::run(const std::stop_token& stop) {
  try {
    split::SplitRequest request;
    request.input = inputPath(input_);
    request.format = choice_.format;
    request.setting = choice_.setting;
    request.parts = parts_;
    request.outputDescriptor = output_.get();
    // Tags are written before decoding starts; an ffmpeg failure here throws and ends the job
    // through the catch below.
    request.tags = tagsOf();
    const split::SplitOutcome outcome = split::encodeInParts(request, stop, progress_);
    // An outcome that did not complete without any stop request is a failure; a stopped job ends
    // with no reason set.
    if (!outcome.completed && !stop.stop_requested()) failure_ = kPartsFailedReason;
  } catch (const std::exception& error) {
    logEvent(std::string("encoding in parts failed: ") + error.what());
    // A full disk is said as for ffmpeg's output; any other fault in the user's words.
    const bool full =
        std::string_view(error.what()).find(std::strerror(ENOSPC)) != std::string_view::npos;
    failure_ = full ? kDiskFullReason : kPartsFailedReason;
  }
  // Stored with release after failure_ is set, so ended, which loads with acquire and sees true,
  // also sees the reason.
  finished_.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  // Writing to the nonblocking eventfd wakes a poller; its result is ignored, since finished_
  // already holds the outcome.
  [[maybe_unused]] const ssize_t told = ::write(end_.get(), &one, sizeof one);
}

}  // namespace host
