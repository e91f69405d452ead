#pragma once

#include <atomic>
#include <stop_token>
#include <vector>

#include "converter/split/decoded_audio.h"
#include "converter/split/flac_join.h"
#include "converter/split/part_plan.h"

namespace split {

// The FLAC side: each part encoded by ffmpeg's own FLAC encoder (libavcodec) at the product's
// compression level, which gives the frames of a whole-file encode with the same settings.

// flacBlockSize: the samples in each frame the encoder makes for `audio` at `compression`
// (0 to 12); parts begin at multiples of it, so only the last frame of the whole is short.
int flacBlockSize(const DecodedAudio& audio, int compression);

// encodeFlacPart: the frames of `part` of `audio`, numbered as in the whole stream (a part
// begins on a multiple of the block size, so its first frame's number is known). Stops early,
// returning nothing, once `stop` is requested; adds each encoded frame's samples to `progress`.
// Throws std::runtime_error when the encoder fails.
std::vector<FlacFrame> encodeFlacPart(const DecodedAudio& audio, Part part, int compression,
                                      const std::stop_token& stop,
                                      std::atomic<std::int64_t>& progress);

}  // namespace split
