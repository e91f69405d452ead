#include "converter/conversion.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "converter/failure_reasons.h"
#include "converter/input_facts.h"
#include "converter/loudness_tags.h"
#include "converter/metadata_arguments.h"
#include "exchange/formats.h"
#include "platform/core/error.h"
#include "platform/core/file_operations.h"
#include "platform/core/files.h"
#include "platform/core/uuid.h"
#include "prober/picture_limits.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// The input's and the output's descriptors in ffmpeg, and how ffmpeg names them.
constexpr int kInputDescriptor = 3;
constexpr std::string_view kInputUrl = "file:/dev/fd/3";
// The output's descriptor: 4 may carry the Ogg picture comments (converter/metadata_arguments.h).
constexpr int kOutputDescriptor = 5;
constexpr std::string_view kOutputUrl = "file:/dev/fd/5";
// The decoded samples the loudness meter reads, when it is asked for.
constexpr int kLoudnessDescriptor = 6;
// How much of ffmpeg's error text is kept: its first lines say why it failed.
constexpr std::size_t kErrorTextLimit = 4096;

// containerOf: ffmpeg's muxer for an output extension; the output is a descriptor, with no name
// ffmpeg could tell it from. "ipod" is what ffmpeg itself picks for ".m4a".
std::string_view containerOf(std::string_view extension) {
  return extension == "m4a" ? std::string_view("ipod") : extension;
}

// ffmpegArguments: a quiet, non-interactive run. The input and the output are the descriptors
// passed in; "-y" lets ffmpeg write to the output this host created for it (reopened through
// /dev/fd, it is the same file, never one found under a name).
// `metadata` chooses the streams and keeps the tags and cover (converter/metadata_arguments.h).
std::vector<std::string> ffmpegArguments(const OutputFormat& format,
                                         const std::vector<std::string>& encoder,
                                         const std::vector<std::string>& metadata) {
  // Pictures it looks at to learn the input's streams are bounded as the prober's are: one that
  // passes the bound is never decoded (and never kept), whatever its size.
  std::vector<std::string> arguments{
      "ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
      "error",  "-y",       "-max_pixels",  std::to_string(prober::kLargestPicturePixels),
      "-i"};
  arguments.emplace_back(kInputUrl);
  // How far it got, as key=value lines on its standard output, read for the progress shown.
  arguments.insert(arguments.end(), {"-progress", "pipe:1", "-nostats"});
  arguments.insert(arguments.end(), metadata.begin(), metadata.end());
  arguments.insert(arguments.end(), encoder.begin(), encoder.end());
  arguments.emplace_back("-f");
  arguments.emplace_back(containerOf(format.extension));
  arguments.emplace_back(kOutputUrl);
  return arguments;
}

// createOutput creates the hidden output, never through a link or over a file: with the
// input's read and write bits, which the umask narrows as it does any creation. -1 and errno
// when it cannot be created.
platform::Descriptor createOutput(const fs::path& hidden, mode_t inputPermissions) {
  const mode_t mode =
      inputPermissions & (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
  return platform::Descriptor(
      ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

std::uintmax_t sizeOf(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

std::string suffixOf(std::string_view extension) {
  std::string suffix(1, '.');  // not "." + string: GCC 12 -O2 sees a false -Wrestrict there
  suffix += extension;
  return suffix;
}

// outputName: "<stem><suffix>", or "<stem> N<suffix>" for a `number` from 2, with the stem cut
// (at a UTF-8 character's start) as far as it takes for the name to fit in NAME_MAX bytes: an
// input whose name fills them would otherwise have no output name at all.
std::string outputName(std::string_view stem, int number, std::string_view suffix) {
  std::string tail = number < 2 ? std::string() : " " + std::to_string(number);
  tail += suffix;
  std::size_t kept = std::min(stem.size(), NAME_MAX > tail.size() ? NAME_MAX - tail.size() : 0);
  while (kept > 0 && kept < stem.size() &&
         (static_cast<unsigned char>(stem[kept]) & 0xC0) == 0x80) {
    --kept;
  }
  return std::string(stem.substr(0, kept)) + tail;
}

// isOutputName: `name` is one freeOutputLocation gives for an input of `stem`: "<stem><suffix>"
// or "<stem> N<suffix>", the stem cut as outputName cuts it.
bool isOutputName(std::string_view name, std::string_view stem, std::string_view suffix) {
  if (!name.ends_with(suffix)) return false;
  if (name == outputName(stem, 0, suffix)) return true;
  const std::string_view rest = name.substr(0, name.size() - suffix.size());
  const std::size_t space = rest.rfind(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view digits = rest.substr(space + 1);
  if (digits.empty() || digits.size() > 9 || digits.front() == '0' ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  return name == outputName(stem, std::stoi(std::string(digits)), suffix);
}

// linksUnsupported: the file system cannot give a file a second name (FAT and the like say
// EPERM), or this file no more of them.
bool linksUnsupported(const std::error_code& error) {
  return error == std::errc::operation_not_permitted ||
         error == std::errc::operation_not_supported || error == std::errc::too_many_links;
}

}  // namespace

fs::path hiddenOutputIn(const fs::path& folder, std::string_view extension, std::string_view tag) {
  return folder / (".tonebrook-" + std::string(tag) + suffixOf(extension));
}

fs::path hiddenOutputLocation(const fs::path& input, std::string_view extension,
                              std::string_view tag) {
  return hiddenOutputIn(input.parent_path(), extension, tag);
}

std::optional<fs::path> placedOutput(const fs::path& input, std::string_view extension,
                                     std::string_view tag) {
  return placedOutput(input.parent_path(), input, extension, tag);
}

std::optional<fs::path> placedOutput(const fs::path& folder, const fs::path& input,
                                     std::string_view extension, std::string_view tag) {
  const fs::path hidden = hiddenOutputIn(folder, extension, tag);
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(hidden, error)) ||
      fs::hard_link_count(hidden, error) < 2 || error) {
    return std::nullopt;
  }
  const std::string stem = input.stem().string();
  const std::string suffix = suffixOf(extension);
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::error_code unreadable;
    if (!isOutputName(entry.path().filename().string(), stem, suffix) ||
        !fs::is_regular_file(entry.symlink_status(unreadable))) {
      continue;
    }
    if (fs::equivalent(entry.path(), hidden, unreadable)) return entry.path();
  }
  return std::nullopt;
}

bool isOutputLocationOf(const fs::path& candidate, const fs::path& folder, const fs::path& input,
                        std::string_view extension) {
  std::error_code error;
  return candidate.parent_path() == folder &&
         isOutputName(candidate.filename().string(), input.stem().string(), suffixOf(extension)) &&
         fs::is_regular_file(fs::symlink_status(candidate, error));
}

void dropHiddenName(const fs::path& input, std::string_view extension, std::string_view tag) {
  dropHiddenNameIn(input.parent_path(), extension, tag);
}

void dropHiddenNameIn(const fs::path& folder, std::string_view extension, std::string_view tag) {
  std::error_code ignored;
  fs::remove(hiddenOutputIn(folder, extension, tag), ignored);
}

fs::path freeOutputLocation(const fs::path& input, std::string_view extension) {
  return freeOutputLocation(input.parent_path(), input, extension);
}

fs::path freeOutputLocation(const fs::path& folder, const fs::path& input,
                            std::string_view extension) {
  const std::string stem = input.stem().string();
  const std::string suffix = suffixOf(extension);
  fs::path candidate = folder / outputName(stem, 0, suffix);
  std::error_code error;
  for (int number = 2; fs::exists(fs::symlink_status(candidate, error)); ++number) {
    candidate = folder / outputName(stem, number, suffix);
  }
  return candidate;
}

bool ffmpegAvailable() {
  return platform::findOnPath("ffmpeg").has_value();
}

// encoderArgumentsOf: the format's encoder arguments for an input whose probe gave `facts`.
std::vector<std::string> encoderArgumentsOf(const OutputFormat& format,
                                            const std::optional<InputFacts>& facts) {
  if (format.depthArguments == nullptr) return format.encoderArguments;
  const ProbedStream* audio = facts ? facts->firstAudio() : nullptr;
  return format.depthArguments(format.depthValue, {audio != nullptr ? audio->bitsPerSample : 0});
}

// changesSamples: the encoder writes PCM samples of another kind than the input holds (a 16-bit
// WAV asked for 24 bits), which is a conversion even within one format. Other encoders' settings
// only change how much a lossy file loses again, or the size of a lossless one.
bool changesSamples(const std::vector<std::string>& encoder, const InputFacts& facts) {
  const auto option = std::find(encoder.begin(), encoder.end(), "-c:a");
  if (option == encoder.end() || std::next(option) == encoder.end()) return false;
  const std::string& codec = *std::next(option);
  const ProbedStream* audio = facts.firstAudio();
  return codec.starts_with("pcm_") && audio != nullptr && audio->codec != codec;
}

ConversionStart Conversion::start(const fs::path& input, const InputCheck& check,
                                  const OutputFormat& format, std::string_view tag,
                                  const ConversionOptions& options) {
  OpenedInput source = openChecked(input, check);
  if (!source.file.valid()) return {nullptr, std::move(source.failure)};
  const platform::RegularFile opened = platform::RegularFile::adopt(std::move(source.file));
  // One look at what the input holds: whether there is anything to do, its tags and cover, its
  // bit depth, and its duration for the progress shown and the verification.
  InputProber::Probe probe;
  if (options.prober != nullptr) {
    probe = options.prober->probe(opened);
  } else {
    probe.facts = probeInput(opened);
  }
  if (probe.tooLong) return {nullptr, std::string(kInputTooSlowReason)};
  const std::optional<InputFacts>& facts = probe.facts;
  const std::vector<std::string> encoder = encoderArgumentsOf(format, facts);
  if (facts && !format.name.empty() && alreadyInFormat(*facts, format.name) &&
      !changesSamples(encoder, *facts)) {
    return {nullptr, {}, true};
  }
  fs::path folder = options.folder.path.empty() ? input.parent_path() : options.folder.path;
  std::error_code ignored;
  if (options.folder.madeWhenMissing) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return {nullptr, creationFailure(error.value())};
  }
  fs::path hidden = hiddenOutputIn(folder, format.extension, tag);
  fs::remove(hidden, ignored);
  // Created before ffmpeg runs: the system's own answer, whatever the input holds.
  platform::Descriptor output = createOutput(hidden, source.permissions);
  if (!output.valid()) return {nullptr, creationFailure(errno)};
  try {
    platform::OutputCapture errors(kErrorTextLimit);
    const MetadataArguments metadata = metadataArguments(opened, facts, format.extension);
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw platform::errnoError(errno, "pipe");
    platform::Descriptor progress(ends[0]);
    const platform::Descriptor progressWriteEnd(ends[1]);
    platform::SpawnOptions spawn;
    spawn.arguments = ffmpegArguments(format, encoder, metadata.arguments);
    spawn.searchPath = true;
    spawn.passed = metadata.passed();
    std::unique_ptr<LoudnessMeter> meter;
    if (format.measuresLoudness) {
      meter = std::make_unique<LoudnessMeter>();
      const ProbedStream* audio = facts ? facts->firstAudio() : nullptr;
      const std::vector<std::string> metered =
          LoudnessMeter::ffmpegArguments(audio != nullptr ? audio->index : -1, kLoudnessDescriptor);
      spawn.arguments.insert(spawn.arguments.end(), metered.begin(), metered.end());
      spawn.passed[kLoudnessDescriptor] = meter->writeEnd();
    }
    spawn.passed[kInputDescriptor] = opened.descriptor();
    spawn.passed[kOutputDescriptor] = output.get();
    spawn.errors = errors.target();
    spawn.output = platform::StreamTarget::toDescriptor(progressWriteEnd.get());
    spawn.endsWithThisProcess = true;
    platform::ChildProcess converter = platform::ChildProcess::spawn(spawn);
    errors.closeWriteEnd();
    if (meter) meter->closeWriteEnd();
    std::unique_ptr<Conversion> conversion(new Conversion(input, std::move(folder), hidden,
                                                          format.extension, std::move(converter),
                                                          std::move(errors)));
    conversion->verify_ = options.verify;
    conversion->prober_ = options.outputProber;
    conversion->inputDuration_ = facts ? facts->duration : 0;
    conversion->note_ = metadata.note;
    conversion->progress_ = std::move(progress);
    conversion->meter_ = std::move(meter);
    return {std::move(conversion), {}};
  } catch (const platform::Error&) {
    fs::remove(hidden, ignored);
    return {nullptr, std::string(kConverterNotStartedReason)};
  }
}

Conversion::Conversion(fs::path input, fs::path folder, fs::path hidden, std::string extension,
                       platform::ChildProcess converter, platform::OutputCapture errors)
    : input_(std::move(input)),
      folder_(std::move(folder)),
      hidden_(std::move(hidden)),
      extension_(std::move(extension)),
      converter_(std::move(converter)),
      errors_(std::move(errors)),
      lastGrowth_(std::chrono::steady_clock::now()) {}

bool Conversion::startVerifier() {
  try {
    std::optional<platform::RegularFile> output = platform::RegularFile::open(hidden_);
    if (!output) return false;
    platform::OutputCapture errors(kErrorTextLimit);
    platform::SpawnOptions spawn;
    // Decoding the first audio stream whole, to nothing: every packet is read and decoded.
    spawn.arguments = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", std::string(kInputUrl),
        "-map",   "0:a:0",    "-f",           "null",      "-"};
    spawn.searchPath = true;
    spawn.passed[kInputDescriptor] = output->descriptor();
    spawn.errors = errors.target();
    spawn.endsWithThisProcess = true;
    platform::ChildProcess verifier = platform::ChildProcess::spawn(spawn);
    errors.closeWriteEnd();
    converter_ = std::move(verifier);
    errors_ = std::move(errors);
    verifying_ = true;
    watchChanged_ = true;
    lastGrowth_ = std::chrono::steady_clock::now();  // the stall limit bounds the check too
    return true;
  } catch (const platform::Error&) {
    return false;
  }
}

void Conversion::verifierEnded(int status) {
  verifying_ = false;
  if (status != 0 || !errors_.text().empty() || inputDuration_ <= 0) return;
  std::optional<platform::RegularFile> output = platform::RegularFile::open(hidden_);
  std::optional<InputFacts> facts;
  if (output) facts = prober_ != nullptr ? prober_->probe(*output).facts : probeInput(*output);
  verified_ = facts && facts->duration > 0 &&
              std::abs(facts->duration - inputDuration_) <= kDurationTolerance;
}

Conversion::~Conversion() {
  converter_ = platform::ChildProcess();  // kills and reaps it when it still runs
  if (!finished_) {
    std::error_code ignored;
    fs::remove(hidden_, ignored);
  }
}

void Conversion::readProgress() {
  if (!progress_.valid()) return;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(progress_.get(), buffer, sizeof buffer);
    if (count > 0) {
      progressText_.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    if (count == 0) {
      progress_.reset();  // ffmpeg has ended: a pipe at its end would wake the loop for ever
      break;
    }
    if (errno != EINTR) break;  // nothing more for now (EAGAIN)
  }
  // Each report ends with "progress=continue" or "progress=end"; out_time_us is the position
  // reached in the output, in microseconds.
  constexpr std::string_view kKey = "out_time_us=";
  std::size_t lineEnd = 0;
  for (std::size_t next; (next = progressText_.find('\n', lineEnd)) != std::string::npos;
       lineEnd = next + 1) {
    const std::string_view line(progressText_.data() + lineEnd, next - lineEnd);
    if (!line.starts_with(kKey) || inputDuration_ <= 0) continue;
    const double microseconds = std::strtod(std::string(line.substr(kKey.size())).c_str(), nullptr);
    if (microseconds > 0) done_ = std::min(1.0, microseconds / 1e6 / inputDuration_);
  }
  progressText_.erase(0, lineEnd);
}

Conversion::Progress Conversion::poll(std::chrono::duration<double> stallLimit) {
  std::optional<int> status;
  errors_.collect();
  readProgress();
  try {
    status = converter_.waitFor(std::chrono::seconds(0));
  } catch (const platform::Error&) {
    failure_ = kConverterNotStartedReason;
    return Progress::failed;
  }
  if (status) {
    errors_.collect();  // all it wrote is in the pipe now
    if (verifying_) {
      verifierEnded(*status);
      return Progress::succeeded;
    }
    std::optional<std::string> failure =
        converterFailure(*status, errors_.text(), {kInputUrl, kOutputUrl});
    if (failure) {
      failure_ = *std::move(failure);
      return Progress::failed;
    }
    // Tagged before it is verified and named, so a final output has its tags.
    if (meter_) {
      TrackLoudness tagged = tagTrack(*meter_, hidden_, extension_);
      meter_.reset();
      loudness_ = std::move(tagged.loudness);
      loudnessFault_ = std::move(tagged.fault);
    }
    // The output is complete; the verification, when asked, is one more child to wait for.
    if (verify_ && startVerifier()) return Progress::running;
    return Progress::succeeded;
  }
  const auto now = std::chrono::steady_clock::now();
  const std::uintmax_t size = sizeOf(hidden_);
  if (verifying_) {
    // A check that takes longer than the stall limit proves nothing: the output stays, and so
    // does the original.
    if (now - lastGrowth_ < stallLimit) return Progress::running;
    converter_.kill();
    converter_.wait();
    verifying_ = false;
    return Progress::succeeded;
  }
  if (size != outputSize_) {
    outputSize_ = size;
    lastGrowth_ = now;
  } else if (now - lastGrowth_ >= stallLimit) {
    stalled_ = true;
    failure_ = kStalledReason;
    converter_.kill();
    converter_.wait();
    return Progress::failed;
  }
  return Progress::running;
}

std::optional<fs::path> Conversion::finish() {
  // A name taken between the choice and the link is skipped; a few attempts are plenty. A link,
  // like a rename without replacing, fails rather than replace a file that is there.
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path output = freeOutputLocation(folder_, input_, extension_);
    std::error_code error;
    fs::create_hard_link(hidden_, output, error);
    if (!error) {
      finished_ = true;
      return output;
    }
    if (error == std::errc::file_exists) continue;
    if (!linksUnsupported(error)) break;
    try {
      if (platform::renameWithoutReplacing(hidden_, output)) {
        finished_ = true;
        return output;
      }
    } catch (const platform::Error&) {
      break;
    }
  }
  failure_ = kOutputNotSavedReason;
  return std::nullopt;
}

}  // namespace host
