#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/chosen_input.h"
#include "converter/input_prober.h"
#include "converter/output_folder.h"
#include "converter/loudness_meter.h"
#include "exchange/formats.h"
#include "platform/core/output_capture.h"
#include "platform/core/spawn.h"

namespace host {

// OutputFormat is how one of the request formats is written: file extension and encoder. The
// product and its tests make it one way, host::outputFormatFor (converter/request_choices.h).
struct OutputFormat {
  std::string extension;
  std::vector<std::string> encoderArguments;
  std::string name = {};  // as requests spell it ("mp3"); empty: any input is converted
  // depthArguments: where set (WAV "source"), the encoder arguments are
  // depthArguments(depthValue, the input's bits per sample), that depth read by the probe every
  // conversion makes of its input; encoderArguments are then the ones for an unknown depth.
  std::vector<std::string> (*depthArguments)(std::string_view value,
                                             FinderConversion::SourceDepth source) = nullptr;
  std::string depthValue = {};
  // measuresLoudness: the conversion also measures the output's loudness from the same decode
  // and writes ReplayGain track tags into it (converter/loudness_meter.h).
  bool measuresLoudness = false;
};

// OutputFolder is where a job's output goes: `path` (absolute), and whether the conversion
// makes it when it is missing (a subfolder or a chosen folder; never the input's own folder).
struct OutputFolder {
  std::filesystem::path path;
  bool madeWhenMissing = false;
};

// freeOutputLocation: "<name>.<ext>" beside the input, else "<name> 2.<ext>", "<name> 3.<ext>"...
// the first that does not exist yet. A name longer than the file system holds (NAME_MAX bytes)
// has <name> cut at a character's start, so that the extension and the number stay.
std::filesystem::path freeOutputLocation(const std::filesystem::path& input,
                                         std::string_view extension);
// plainOutputLocation: the first of those names, "<name>.<ext>" in `folder`, free or not.
std::filesystem::path plainOutputLocation(const std::filesystem::path& folder,
                                          const std::filesystem::path& input,
                                          std::string_view extension);
// freeOutputLocation in `folder`: the same names for `input`, in that folder.
std::filesystem::path freeOutputLocation(const std::filesystem::path& folder,
                                         const std::filesystem::path& input,
                                         std::string_view extension);

// ffmpegAvailable: an executable "ffmpeg" is found on PATH.
bool ffmpegAvailable();

// hiddenOutputLocation: where the conversion of `input` tagged `tag` (a job identifier) writes
// before its output has a final name: ".tonebrook-<tag>.<extension>" beside the input.
std::filesystem::path hiddenOutputLocation(const std::filesystem::path& input,
                                           std::string_view extension, std::string_view tag);
// hiddenOutputIn: the same hidden name in the output folder `folder`.
std::filesystem::path hiddenOutputIn(const std::filesystem::path& folder,
                                     std::string_view extension, std::string_view tag);

// placedOutput: the final name that the finished conversion of `input` tagged `tag` was given
// while its hidden name still exists (its host was gone before it could record the output): an
// entry "<stem>.<extension>" or "<stem> N.<extension>" beside the input that is the same file as
// the hidden one. nullopt when there is no hidden file, it has no second name, or that name is
// not one of those.
std::optional<std::filesystem::path> placedOutput(const std::filesystem::path& input,
                                                  std::string_view extension, std::string_view tag);
// placedOutput in `folder`: the same, for outputs that go to that folder.
std::optional<std::filesystem::path> placedOutput(const std::filesystem::path& folder,
                                                  const std::filesystem::path& input,
                                                  std::string_view extension, std::string_view tag);

// isOutputLocationOf: `candidate` is a name freeOutputLocation gives for `input` in `folder`
// ("<stem>.<extension>" or "<stem> N.<extension>") and a regular file is there, not a link.
bool isOutputLocationOf(const std::filesystem::path& candidate, const std::filesystem::path& folder,
                        const std::filesystem::path& input, std::string_view extension);

// dropHiddenName removes the hidden name of the conversion of `input` tagged `tag` once its
// output is recorded (the output keeps its final name); errors are dropped: a name left behind
// costs nothing and the next host drops it.
void dropHiddenName(const std::filesystem::path& input, std::string_view extension,
                    std::string_view tag);
// dropHiddenNameIn: the same for an output in `folder`.
void dropHiddenNameIn(const std::filesystem::path& folder, std::string_view extension,
                      std::string_view tag);

class Conversion;
class SplitJob;

// ConversionOptions: where the output goes (an empty folder path: beside the input), and
// whether it is verified once ffmpeg has written it.
struct ConversionOptions {
  OutputFolder folder = {};
  // verify: after ffmpeg succeeds, the output and then the input are decoded whole, every
  // audio stream, each by an ffmpeg child watched like the first; verified() tells whether the
  // output holds all of the input (converter/trash_verification.h), keptReason() why not.
  bool verify = false;
  // prober: where the input is probed, on the thread that starts the conversion; outputProber:
  // where a verified output is, on the thread that polls it. Each kept by the caller for as long
  // as the conversion; nullptr: ffprobe for each (probeInput).
  InputProber* prober = nullptr;
  InputProber* outputProber = nullptr;
  // parts: how many cores the conversion may take; from 2, a long FLAC or MP3 conversion is
  // encoded in parts on threads and joined (converter/split_job.h) instead of by one ffmpeg.
  int parts = 1;
};

// ConversionStart is what Conversion::start gives: the running conversion, or none and the
// reason it could not start (see converter/failure_reasons.h).
struct ConversionStart {
  std::unique_ptr<Conversion> conversion;
  std::string failure;
  bool alreadyInFormat = false;  // nothing to do: the input is what the conversion would make
};

// Conversion is one input being converted by ffmpeg, a child process that the caller watches
// while it does other work: it calls poll when one of the descriptors becomes readable, or at
// the stall check. The output is written under a hidden name in its output folder, beside the
// input unless ConversionOptions say otherwise (hiddenOutputIn), and gets its final name there
// only once complete (and, when asked, verified), so a partial
// output never carries the final name. That folder is opened once and held (HeldFolder): the
// output is created, checked and named through descriptors, never found again by its path, and
// a folder another account owns or can change is refused. ffmpeg reads the input through a
// descriptor opened and checked here (openChecked), so it converts exactly the file that was
// chosen, never a link, FIFO or device put in its place. The output is created here, before ffmpeg
// writes it through a descriptor, with no more permissions than the input's read and write bits
// (the umask narrows them further): a private recording never gives a readable conversion. It ends
// with this process, and poll stops it when its output has not grown for the stall limit. The start
// of what ffmpeg writes to its standard error is kept to tell why it failed. A Conversion that goes
// unfinished kills ffmpeg and removes the hidden file.
class Conversion {
 public:
  enum class Progress { running, succeeded, failed };

  // start: the conversion, or the reason there is none (or, for an input already in the format
  // asked for, alreadyInFormat): the input is gone, not a readable regular file or not the file
  // `check` describes, reading what it holds took too long, the output folder cannot be made or
  // no file can be created in it, or ffmpeg cannot be started. It reads the input's headers, so
  // it is called away from the run loop (converter/job_starter.h). `tag` names
  // the hidden output (a job identifier); a file already there under that name, left by a
  // conversion that was cut short, is replaced.
  static ConversionStart start(const std::filesystem::path& input, const InputCheck& check,
                               const OutputFormat& format, std::string_view tag,
                               const ConversionOptions& options = {});

  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;
  ~Conversion();

  // poll: whether ffmpeg still runs, succeeded or failed. A converter whose output has not
  // grown for `stallLimit` is killed, and the conversion failed. One that ended with status 0
  // failed all the same when it reported that its output could not be finished.
  Progress poll(std::chrono::duration<double> stallLimit);

  // done: how much of the input ffmpeg has converted so far, from 0 to 1 (from its -progress
  // report against the input's duration); 0 while the duration is not known.
  double done() const noexcept;
  // parts: how many cores it takes: 1, or the parts of an encode in parts.
  int parts() const noexcept;
  // progressDescriptor: readable when ffmpeg has reported progress; owned here.
  int progressDescriptor() const noexcept { return progress_.get(); }
  // verified: the output was verified (ConversionOptions::verify) and holds all of the input:
  // it decodes without an error, with every audio stream of the input, as long as the input
  // decodes, in another format. False when not asked, when something could not be learnt, or
  // when the check itself stalled; keptReason then says why, for the user.
  bool verified() const noexcept { return judged_ && keptReason_.empty(); }
  const std::string& keptReason() const noexcept { return keptReason_; }
  // takeWatchChange: the descriptors changed since the last call (the verifying ffmpeg took
  // the converter's place), so a caller that watches them must watch them again.
  bool takeWatchChange() noexcept { return std::exchange(watchChanged_, false); }

  // finish, after success: gives the output its final name at freeOutputLocation, never
  // replacing a file (another program may take a name meanwhile: the next free one is used).
  // The final name is added as a second link to the hidden file, which stays until the caller
  // has recorded the output and calls dropHiddenName: a host killed in between leaves a trace
  // the next one follows (placedOutput) instead of converting the file again. Where the file
  // system has no hard links the hidden file is renamed. The final location; nullopt when it
  // could not be named (the hidden file is removed).
  std::optional<std::filesystem::path> finish();

  // endDescriptor: readable once ffmpeg has ended; -1 where the kernel gives none (then poll
  // has to be called by time). errorDescriptor: readable when ffmpeg has written to its
  // standard error. Both owned here.
  int endDescriptor();
  int errorDescriptor() const noexcept;
  // lastGrowth: when the output last grew (or the conversion started); poll must be called at
  // lastGrowth() + the stall limit at the latest.
  std::chrono::steady_clock::time_point lastGrowth() const noexcept { return lastGrowth_; }

  const std::filesystem::path& hiddenOutput() const noexcept { return hidden_; }
  // stalled: poll stopped the converter for want of progress.
  bool stalled() const noexcept { return stalled_; }
  // failure: why the conversion failed, for the user, once poll answered failed or finish
  // gave nothing; empty before.
  const std::string& failure() const noexcept { return failure_; }
  // note: what the output lacks that the input had ("cover not kept: too large"); empty when
  // nothing.
  const std::string& note() const noexcept { return note_; }
  // loudness: the output's measured loudness once it succeeded with its track tags written
  // (OutputFormat::measuresLoudness); else nullopt, and loudnessFault says why when it was asked.
  const std::optional<Loudness>& loudness() const noexcept { return loudness_; }
  const std::string& loudnessFault() const noexcept { return loudnessFault_; }

 private:
  Conversion(std::filesystem::path input, HeldFolder folder, std::string hiddenName,
             platform::Descriptor output, std::string extension, platform::ChildProcess converter,
             platform::OutputCapture errors);

  // What the child in the converter's place does.
  enum class Stage { converting, decodingOutput, decodingInput };
  // startDecoding puts an ffmpeg decoding `file` whole in the converter's place; false when it
  // cannot run.
  bool startDecoding(const platform::RegularFile& file, bool toTheEnd, Stage stage);
  // startVerification starts the checks once the output is complete; false when there is
  // nothing more to wait for (keptReason_ then says why).
  bool startVerification();
  // decoderEnded takes what a decoding ffmpeg that ended with `status` learnt; true when the
  // next check runs.
  bool decoderEnded(int status);

  std::filesystem::path input_;
  HeldFolder folder_;
  std::string hiddenName_;
  std::filesystem::path hidden_;
  platform::Descriptor output_;  // the hidden output, read and written through it alone
  mode_t outputMode_ = 0;        // its permissions once complete (HeldFolder::createFile)
  std::string extension_;
  platform::ChildProcess converter_;
  platform::OutputCapture errors_;
  std::uintmax_t outputSize_ = 0;
  std::chrono::steady_clock::time_point lastGrowth_;
  bool finished_ = false;
  bool stalled_ = false;
  std::string failure_;
  std::string note_;
  platform::Descriptor progress_;  // ffmpeg's -progress report, read without waiting
  std::string progressText_;       // what came after the last full line
  double done_ = 0;

  // readProgress takes what ffmpeg reported since the last call.
  void readProgress();
  bool verify_ = false;
  Stage stage_ = Stage::converting;
  bool judged_ = false;
  std::string keptReason_;
  bool watchChanged_ = false;
  double inputDuration_ = 0;  // seconds, from the input's probe; 0 when unknown
  double reached_ = 0;        // seconds, the last position the running child reported
  InputProber* prober_ = nullptr;
  // What the verification needs of the input: the file itself, to decode it whole; whether its
  // samples run past its header; whether it is of the output's format; its audio streams.
  std::optional<platform::RegularFile> source_;
  bool toTheEnd_ = false;
  bool sameFormat_ = false;
  int inputStreams_ = 0;
  double outputDecoded_ = 0;
  // split_: the encode in parts that takes ffmpeg's place, until it has ended.
  std::unique_ptr<SplitJob> split_;
  bool splitRunning_ = false;
  // pollSplit: poll while split_ runs.
  Progress pollSplit();
  std::unique_ptr<LoudnessMeter> meter_;  // while ffmpeg runs, when loudness is measured
  std::optional<Loudness> loudness_;
  std::string loudnessFault_;
};

}  // namespace host
