#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string_view>
#include <vector>

#include "converter/split/decoded_audio.h"
#include "converter/split/mp3_join.h"
#include "converter/split/part_plan.h"

namespace split {

// Mp3Quality: the product's MP3 setting, as ffmpeg gives it to LAME: "vbr-N" is LAME's default
// VBR mode at quality N, "cbr-K" a constant K kbit/s.
struct Mp3Quality {
  bool vbr = true;
  int value = 2;  // the VBR quality (0 best) or the bit rate in kbit/s
};
// mp3QualityNamed: the setting `name` ("vbr-2", "cbr-192"); throws std::invalid_argument else.
Mp3Quality mp3QualityNamed(std::string_view name);

// mp3Parts: the plan of `audio` in at most `count` parts for MP3: each part after the first begins
// where a whole-file encode begins a frame (1152 n - 576 samples in, LAME's delay being 576), and
// each holds at least a second or so, so that its warm-up and run-out stay a small share.
std::vector<Part> mp3Parts(const DecodedAudio& audio, int count);

// encodeMp3Part: the frames a whole-file encode of `audio` would make for `part`: LAME is fed a
// few frames before the part (so that its analysis and window overlap are those of the whole)
// and a few after (its look-ahead); the frames of that warm-up and run-out are dropped, so the
// frames kept are aligned on the whole file's frame grid. The last part keeps LAME's final
// frames. Returns nothing once `stop` is requested; throws std::runtime_error when LAME fails.
std::vector<Mp3Frame> encodeMp3Part(const DecodedAudio& audio, Part part, bool last,
                                    Mp3Quality quality, const std::stop_token& stop,
                                    std::atomic<std::int64_t>& progress);

// mp3TagFacts: what the tag of a whole-file encode of `audio` at `quality` says of its encoder.
Mp3TagFacts mp3TagFacts(const DecodedAudio& audio, Mp3Quality quality);

}  // namespace split
