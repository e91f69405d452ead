#pragma once

#include <filesystem>
#include <stop_token>

#include "converter/split/decoded_audio.h"

namespace split {

// readWavSamples: the samples of a RIFF/WAVE file of 16- or 24-bit integer PCM (format 1, or
// WAVE_FORMAT_EXTENSIBLE with the PCM subformat), read straight into `audio` (its rate, channels,
// bits and samples) without a decoder: a copy from the page cache instead of a decode, the
// difference between a long file's split encode gaining from its cores or not. The length is what
// the file holds: a data chunk whose size is 0 or 0xFFFFFFFF (a WAV written as a stream) or
// claims more than the file holds is read to the file's end, a size that fits is kept (chunks may
// follow it), and a last incomplete sample frame is dropped: the samples ffmpeg's WAV reader
// gives. False, with `audio` untouched, for any other file (RF64, floating point, 8 or 32 bits,
// no "fmt " before "data"): the caller decodes those. Throws std::runtime_error when the file
// cannot be read; returns with what was read when `stop` is requested.
bool readWavSamples(const std::filesystem::path& input, DecodedAudio& audio,
                    const std::stop_token& stop);

}  // namespace split
