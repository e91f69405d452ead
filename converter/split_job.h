#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "converter/conversion.h"
#include "converter/input_facts.h"
#include "converter/split/split_encoding.h"
#include "platform/core/descriptor.h"
#include "platform/core/files.h"

namespace host {

// kSplitLeastSeconds: how long an input must last for parts to gain: below it, starting the
// threads and the overlap of MP3's parts cost about what a second core saves.
inline constexpr double kSplitLeastSeconds = 60;

// SplitChoice: how a job is encoded in parts (converter/split/): the format and its setting as
// that library names them.
struct SplitChoice {
  split::SplitFormat format = split::SplitFormat::flac;
  std::string setting;  // "5", "vbr-2", "cbr-192"
};

// splitChoiceFor: the parts' encoding for a job converting an input of `inputBytes` whose probe
// gave `facts` with the encoder arguments `encoder`, when it may be split: FLAC or MP3 with
// exactly the arguments the product's settings give them (anything else is ffmpeg's alone), an
// input the probe says lasts longer than kSplitLeastSeconds, holding integer audio of 16 or 24
// bits (floating-point and lossy sources are left to ffmpeg's own sample conversion), whose
// samples fit in memory (splitMemoryFits). nullopt: whole-file. The split checks the samples
// again once decoded.
std::optional<SplitChoice> splitChoiceFor(const OutputFormat& format,
                                          const std::vector<std::string>& encoder,
                                          const std::optional<InputFacts>& facts,
                                          std::uintmax_t inputBytes);

// splitMemoryFits: the samples of an input of `inputBytes` holding `codec` (PCM: as many bytes,
// a third more for 24 bits kept in 32; a lossless compressed one: up to three times as many),
// all held in memory while its parts encode, take at most a quarter of the machine's memory and
// 2 GiB: a file of hours is converted whole-file, as it streams, rather than risk the converter.
bool splitMemoryFits(std::string_view codec, std::uintmax_t inputBytes);

// SplitJob: one input encoded in parts on threads and joined into the conversion's hidden
// output (Conversion::start makes one when ConversionOptions allow several parts). The tags and
// cover are the ones ffmpeg writes for a whole-file conversion with the same metadata arguments:
// ffmpeg writes them beside one frame of audio (`-frames:a 1`), and its FLAC metadata blocks or
// ID3v2 tag are put in front of the joined stream. Nothing but the hidden output is ever written
// (the parts are in memory); a job that goes before its end stops every part and waits for them.
class SplitJob {
 public:
  // `input`: the checked input; `output`: the hidden output, empty, written from its start;
  // `passed`: the descriptors the metadata arguments read (MetadataArguments::passed).
  SplitJob(platform::RegularFile input, platform::Descriptor output, SplitChoice choice, int parts,
           std::vector<std::string> metadata, std::map<int, int> passed);
  ~SplitJob();
  SplitJob(const SplitJob&) = delete;
  SplitJob& operator=(const SplitJob&) = delete;

  // endDescriptor: readable once the job has ended.
  int endDescriptor() const noexcept { return end_.get(); }
  // ended: nullopt while it runs; then "" when the output is complete, else why it failed.
  std::optional<std::string> ended();
  // done: from 0 to 1, the samples encoded against the input's.
  double done() const noexcept;
  int parts() const noexcept { return parts_; }

 private:
  void run(const std::stop_token& stop);
  // tagsOf: the tags and cover to put in front, made by ffmpeg.
  std::vector<std::uint8_t> tagsOf();

  platform::RegularFile input_;
  platform::Descriptor output_;
  SplitChoice choice_;
  int parts_;
  std::vector<std::string> metadata_;
  std::map<int, int> passed_;
  split::SplitProgress progress_;
  platform::Descriptor end_;
  std::string failure_;  // written by the thread before it tells its end
  std::atomic<bool> finished_ = false;
  std::jthread thread_;  // last: it starts once the rest is made
};

// kPartsFailedReason: an encode in parts that failed (the detail goes to the log).
inline constexpr std::string_view kPartsFailedReason = "its audio could not be encoded";

}  // namespace host
