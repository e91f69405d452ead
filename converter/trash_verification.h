#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/input_facts.h"

namespace host {

// What the verification before the Trash learns of an original and of its output: how many
// audio streams each holds, and how long each lasts when decoded whole (never what a header
// claims); 0 where it could not be learnt.
struct Holding {
  int audioStreams = 0;
  double decodedSeconds = 0;
  double claimedSeconds = 0;  // what its header says; 0 when it says nothing
};

// kDecodedTolerance: how far the output's decoded duration may be from its original's, in seconds.
inline constexpr double kDecodedTolerance = 0.5;

// originalKeptReason: why the original must stay although its output was made, for the user ("its
// output holds 1 of 2 tracks"); empty when the output holds all of it: every audio stream, as
// long (within kDecodedTolerance). An output in the original's own format never replaces it:
// made again from itself, a file only loses. Nor does one whose original decodes to another
// length than its header says: a file cut short, or one whose header lies, is damaged, and the
// user decides what becomes of it.
std::string originalKeptReason(bool sameFormat, const Holding& original, const Holding& output);

// sameFormat: the original (at `input`, holding `facts` when known) is already of the format
// `formatName` whose files end in `extension`: its codec in that container, or that extension.
bool sameFormat(const std::filesystem::path& input, const std::optional<InputFacts>& facts,
                std::string_view formatName, std::string_view extension);

// audioStreamsOf: how many audio streams `facts` tells of.
int audioStreamsOf(const InputFacts& facts);

// samplesPastHeader: the WAV file open as `fd` holds more after its "data" chunk's end, as the
// chunk's header gives it, than a chunk that follows would: samples its header does not count
// (a recorder cut off before it wrote the size, a header that lies). ffmpeg stops where the
// header says unless told to read to the file's end.
bool samplesPastHeader(int fd);

// decoderArguments: ffmpeg decoding every audio stream of the file it reads as `url` whole, to
// nothing, reporting how far it got on its standard output (-progress); `toTheEnd` (a WAV whose
// samples run past its header) reads to the file's end.
std::vector<std::string> decoderArguments(std::string_view url, bool toTheEnd);

// reachedSeconds: the last position ffmpeg's -progress report gives (out_time_us), in seconds;
// 0 when it gives none.
double reachedSeconds(std::string_view report);

}  // namespace host
