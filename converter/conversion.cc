#include "converter/conversion.h"

#include <fcntl.h>
#include <sys/stat.h>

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
#include "converter/split/decoded_audio.h"
#include "converter/split_job.h"
#include "converter/trash_verification.h"
#include "exchange/formats.h"
#include "platform/core/error.h"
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
// `toTheEnd`: a WAV whose samples run past its header is read to its end, so its output is whole.
std::vector<std::string> ffmpegArguments(const OutputFormat& format,
                                         const std::vector<std::string>& encoder,
                                         const std::vector<std::string>& metadata, bool toTheEnd) {
  // Pictures it looks at to learn the input's streams are bounded as the prober's are: one that
  // passes the bound is never decoded (and never kept), whatever its size.
  std::vector<std::string> arguments{
      "ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
      "error",  "-y",       "-max_pixels",  std::to_string(prober::kLargestPicturePixels)};
  if (toTheEnd) arguments.insert(arguments.end(), {"-ignore_length", "1"});
  arguments.emplace_back("-i");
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

std::uintmax_t sizeOf(const platform::Descriptor& file) {
  struct stat status {};
  return ::fstat(file.get(), &status) == 0 ? static_cast<std::uintmax_t>(status.st_size) : 0;
}

// How many numbered names finish tries before it gives up on a folder full of them.
constexpr int kLastOutputNumber = 10000;

std::uintmax_t sizeOfOpened(const platform::RegularFile& file) {
  struct stat status {};
  return ::fstat(file.descriptor(), &status) == 0 ? static_cast<std::uintmax_t>(status.st_size) : 0;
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

fs::path plainOutputLocation(const fs::path& folder, const fs::path& input,
                             std::string_view extension) {
  return folder / outputName(input.stem().string(), 0, suffixOf(extension));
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
  platform::RegularFile opened = platform::RegularFile::adopt(std::move(source.file));
  struct stat inputStatus {};
  if (::fstat(opened.descriptor(), &inputStatus) != 0) {
    return {nullptr, std::string(kInputUnreadableReason)};
  }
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
  if (facts && showsWithoutSound(*facts)) return {nullptr, std::string(kNoSoundReason)};
  const std::vector<std::string> encoder = encoderArgumentsOf(format, facts);
  if (facts && !format.name.empty() && alreadyInFormat(*facts, format.name) &&
      !changesSamples(encoder, *facts)) {
    return {nullptr, {}, true};
  }
  const fs::path path = options.folder.path.empty() ? input.parent_path() : options.folder.path;
  HeldFolder::Opening opening = HeldFolder::open(path, options.folder.madeWhenMissing);
  if (!opening.folder) return {nullptr, std::move(opening.failure)};
  HeldFolder& folder = *opening.folder;
  const std::string hiddenName = hiddenOutputIn({}, format.extension, tag).filename().string();
  folder.remove(hiddenName);  // left by a conversion cut short
  // Created before ffmpeg runs: the system's own answer, whatever the input holds.
  mode_t outputMode = 0;
  platform::Descriptor output = folder.createFile(hiddenName, inputStatus, outputMode);
  if (!output.valid()) return {nullptr, creationFailure(errno)};
  const bool toTheEnd = samplesPastHeader(opened.descriptor());
  try {
    platform::OutputCapture errors(kErrorTextLimit);
    const MetadataArguments metadata = metadataArguments(opened, facts, format.extension);
    std::unique_ptr<Conversion> conversion;
    if (std::optional<SplitChoice> choice =
            options.parts > 1 && !format.measuresLoudness
                ? splitChoiceFor(format, encoder, facts, sizeOfOpened(opened))
                : std::nullopt;
        choice && split::takesInParts("/proc/self/fd/" + std::to_string(opened.descriptor()),
                                      choice->format == split::SplitFormat::mp3)) {
      platform::Descriptor reading(::fcntl(opened.descriptor(), F_DUPFD_CLOEXEC, 0));
      if (!reading.valid()) throw platform::errnoError(errno, "dup");
      // The parts write through a descriptor of their own; the conversion keeps the output's
      // to check it and to name it.
      platform::Descriptor writing(::fcntl(output.get(), F_DUPFD_CLOEXEC, 0));
      if (!writing.valid()) throw platform::errnoError(errno, "dup");
      auto job = std::make_unique<SplitJob>(platform::RegularFile::adopt(std::move(reading)),
                                            std::move(writing), *std::move(choice), options.parts,
                                            metadata.arguments, metadata.passed());
      conversion.reset(new Conversion(input, std::move(folder), hiddenName, std::move(output),
                                      format.extension, {}, std::move(errors)));
      conversion->split_ = std::move(job);
      conversion->splitRunning_ = true;
    } else {
      int ends[2] = {-1, -1};
      if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw platform::errnoError(errno, "pipe");
      platform::Descriptor progress(ends[0]);
      const platform::Descriptor progressWriteEnd(ends[1]);
      platform::SpawnOptions spawn;
      spawn.arguments = ffmpegArguments(format, encoder, metadata.arguments, toTheEnd);
      spawn.searchPath = true;
      spawn.passed = metadata.passed();
      std::unique_ptr<LoudnessMeter> meter;
      if (format.measuresLoudness) {
        meter = std::make_unique<LoudnessMeter>();
        const ProbedStream* audio = facts ? facts->firstAudio() : nullptr;
        const std::vector<std::string> metered = LoudnessMeter::ffmpegArguments(
            audio != nullptr ? audio->index : -1, kLoudnessDescriptor);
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
      conversion.reset(new Conversion(input, std::move(folder), hiddenName, std::move(output),
                                      format.extension, std::move(converter), std::move(errors)));
      conversion->progress_ = std::move(progress);
      conversion->meter_ = std::move(meter);
    }
    conversion->verify_ = options.verify;
    conversion->prober_ = options.outputProber;
    conversion->inputDuration_ = facts ? facts->duration : 0;
    conversion->note_ = metadata.note;
    conversion->outputMode_ = outputMode;
    if (options.verify) {
      conversion->toTheEnd_ = toTheEnd;
      conversion->sameFormat_ = sameFormat(input, facts, format.name, format.extension);
      conversion->inputStreams_ = facts ? audioStreamsOf(*facts) : 0;
      conversion->source_ = std::move(opened);
    }
    return {std::move(conversion), {}};
  } catch (const platform::Error&) {
    folder.remove(hiddenName);
    return {nullptr, std::string(kConverterNotStartedReason)};
  }
}

Conversion::Conversion(fs::path input, HeldFolder folder, std::string hiddenName,
                       platform::Descriptor output, std::string extension,
                       platform::ChildProcess converter, platform::OutputCapture errors)
    : input_(std::move(input)),
      folder_(std::move(folder)),
      hiddenName_(std::move(hiddenName)),
      hidden_(folder_.path() / hiddenName_),
      output_(std::move(output)),
      extension_(std::move(extension)),
      converter_(std::move(converter)),
      errors_(std::move(errors)),
      lastGrowth_(std::chrono::steady_clock::now()) {}

bool Conversion::startDecoding(const platform::RegularFile& file, bool toTheEnd, Stage stage) {
  try {
    platform::OutputCapture errors(kErrorTextLimit);
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw platform::errnoError(errno, "pipe");
    platform::Descriptor progress(ends[0]);
    const platform::Descriptor progressWriteEnd(ends[1]);
    platform::SpawnOptions spawn;
    spawn.arguments = decoderArguments(kInputUrl, toTheEnd);
    spawn.searchPath = true;
    spawn.passed[kInputDescriptor] = file.descriptor();
    spawn.errors = errors.target();
    spawn.output = platform::StreamTarget::toDescriptor(progressWriteEnd.get());
    spawn.endsWithThisProcess = true;
    platform::ChildProcess decoder = platform::ChildProcess::spawn(spawn);
    errors.closeWriteEnd();
    converter_ = std::move(decoder);
    errors_ = std::move(errors);
    progress_ = std::move(progress);
    progressText_.clear();
    reached_ = 0;
    stage_ = stage;
    watchChanged_ = true;
    lastGrowth_ = std::chrono::steady_clock::now();  // the stall limit bounds the check too
    return true;
  } catch (const platform::Error&) {
    return false;
  }
}

bool Conversion::startVerification() {
  if (sameFormat_) {
    keptReason_ = originalKeptReason(true, {}, {});
    return false;
  }
  keptReason_ = originalKeptReason(false, {}, {});  // until the checks have told
  const std::optional<platform::RegularFile> output = reopenForReading(output_.get());
  return output && startDecoding(*output, false, Stage::decodingOutput);
}

bool Conversion::decoderEnded(int status) {
  const Stage ended = std::exchange(stage_, Stage::converting);
  if (status != 0 || !errors_.text().empty()) {
    keptReason_ = ended == Stage::decodingOutput ? "its output does not decode cleanly"
                                                 : "the original does not decode cleanly";
    return false;
  }
  if (ended == Stage::decodingOutput) {
    outputDecoded_ = reached_;
    return source_ && startDecoding(*source_, toTheEnd_, Stage::decodingInput);
  }
  std::optional<InputFacts> facts;
  if (std::optional<platform::RegularFile> output = reopenForReading(output_.get())) {
    facts = prober_ != nullptr ? prober_->probe(*output).facts : probeInput(*output);
  }
  keptReason_ = originalKeptReason(false, {inputStreams_, reached_, inputDuration_},
                                   {facts ? audioStreamsOf(*facts) : 0, outputDecoded_});
  judged_ = true;
  return false;
}

Conversion::~Conversion() {
  converter_ = platform::ChildProcess();  // kills and reaps it when it still runs
  split_.reset();                         // stops every part and waits for them
  if (!finished_) folder_.remove(hiddenName_);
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
    if (!line.starts_with(kKey)) continue;
    const double microseconds = std::strtod(std::string(line.substr(kKey.size())).c_str(), nullptr);
    if (microseconds <= 0) continue;
    reached_ = microseconds / 1e6;
    // A check decodes from the start again: what is shown stays where the conversion got.
    if (stage_ == Stage::converting && inputDuration_ > 0) {
      done_ = std::min(1.0, reached_ / inputDuration_);
    }
  }
  progressText_.erase(0, lineEnd);
}

double Conversion::done() const noexcept {
  return splitRunning_ ? split_->done() : done_;
}

int Conversion::parts() const noexcept {
  return split_ ? split_->parts() : 1;
}

int Conversion::endDescriptor() {
  return splitRunning_ ? split_->endDescriptor() : converter_.endDescriptor();
}

int Conversion::errorDescriptor() const noexcept {
  return splitRunning_ ? -1 : errors_.descriptor();
}

Conversion::Progress Conversion::pollSplit() {
  const std::optional<std::string> ended = split_->ended();
  if (!ended) {
    // Its threads are bounded by the input; the stall limit only spaces these looks.
    lastGrowth_ = std::chrono::steady_clock::now();
    return Progress::running;
  }
  done_ = split_->done();
  splitRunning_ = false;
  if (!ended->empty()) {
    failure_ = *ended;
    return Progress::failed;
  }
  if (verify_ && startVerification()) return Progress::running;
  return Progress::succeeded;
}

Conversion::Progress Conversion::poll(std::chrono::duration<double> stallLimit) {
  if (splitRunning_) return pollSplit();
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
    readProgress();
    if (stage_ != Stage::converting) {
      return decoderEnded(*status) ? Progress::running : Progress::succeeded;
    }
    std::optional<std::string> failure =
        converterFailure(*status, errors_.text(), {kInputUrl, kOutputUrl});
    if (failure) {
      failure_ = *std::move(failure);
      return Progress::failed;
    }
    // Tagged before it is verified and named, so a final output has its tags; through the
    // held descriptor, never the name, which the folder's other users could change.
    if (meter_) {
      const fs::path held = fs::path("/proc/self/fd") / std::to_string(output_.get());
      TrackLoudness tagged = tagTrack(*meter_, held, extension_);
      meter_.reset();
      loudness_ = std::move(tagged.loudness);
      loudnessFault_ = std::move(tagged.fault);
    }
    // The output is complete; the verification, when asked, is one more child to wait for.
    if (verify_ && startVerification()) return Progress::running;
    return Progress::succeeded;
  }
  const auto now = std::chrono::steady_clock::now();
  const std::uintmax_t size = sizeOf(output_);
  if (stage_ != Stage::converting) {
    // A check that takes longer than the stall limit proves nothing: the output stays, and so
    // does the original.
    if (now - lastGrowth_ < stallLimit) return Progress::running;
    converter_.kill();
    converter_.wait();
    stage_ = Stage::converting;
    keptReason_ = "its output could not be checked in time";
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
  // The first free name, taken without replacing anything: a name that appears meanwhile is
  // skipped, never overwritten.
  const std::string stem = input_.stem().string();
  const std::string suffix = suffixOf(extension_);
  // Complete: its owner's bits become the input's (a read-only input, a read-only output).
  if (::fchmod(output_.get(), outputMode_) != 0) {
    failure_ = kOutputNotSavedReason;
    return std::nullopt;
  }
  for (int number = 0; number <= kLastOutputNumber; number = number == 0 ? 2 : number + 1) {
    const std::string name = outputName(stem, number, suffix);
    const HeldFolder::Naming naming = folder_.name(output_.get(), hiddenName_, name);
    if (naming == HeldFolder::Naming::taken) continue;
    if (naming == HeldFolder::Naming::failed) break;
    finished_ = true;
    return folder_.path() / name;
  }
  failure_ = kOutputNotSavedReason;
  return std::nullopt;
}

}  // namespace host
