/*
 * Encodes parts of decoded audio to MP3 with LAME so that each part's kept frames sit on the frame
 * grid of a whole-file encode. mp3Parts plans parts to start on that grid. encodeMp3Part encodes a
 * part with warm-up frames before it and run-out frames after, splits the output with
 * splitMp3Frames and keeps only the part's own frames. mp3TagFacts reads the tag's fields from an
 * encoder set up the same way. Each call opens its own LAME instance through openLame.
 */
#include "converter/split/mp3_parts.h"

#include <lame/lame.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <stdexcept>
#include <string>

namespace split {
namespace {

// Frames LAME encodes before and after a part, whose output is dropped: its psychoacoustic
// model, block-type decision and window overlap look about two granules either way.
constexpr std::int64_t kWarmUpFrames = 4;
constexpr std::int64_t kRunOutFrames = 2;
// encodeMp3Part refuses an encoder whose delay differs, since its frame arithmetic assumes this
// value.
constexpr std::int64_t kLameDelay = 576;

struct LameCloser {
  void operator()(lame_global_flags* flags) const { lame_close(flags); }
};
using Lame = std::unique_ptr<lame_global_flags, LameCloser>;

// openLame: LAME set up as ffmpeg's libmp3lame encoder sets it up for the same arguments.
Lame openLame(const DecodedAudio& audio, Mp3Quality quality) {
  Lame lame(lame_init());
  if (!lame) throw std::bad_alloc();
  // Checked before any setting; only mono and joint stereo are set up.
  if (audio.channels > 2) throw std::runtime_error("MP3 takes one or two channels");
  lame_set_num_channels(lame.get(), audio.channels);
  lame_set_mode(lame.get(), audio.channels > 1 ? JOINT_STEREO : MONO);
  lame_set_in_samplerate(lame.get(), audio.sampleRate);
  lame_set_out_samplerate(lame.get(), audio.sampleRate);
  if (quality.vbr) {
    lame_set_VBR(lame.get(), vbr_default);
    lame_set_VBR_quality(lame.get(), static_cast<float>(quality.value));
  } else {
    lame_set_brate(lame.get(), quality.value);
  }
  // LAME writes no VBR tag, since layOutMp3 writes the joined stream's; the reservoir stays on,
  // and splitMp3Frames undoes it.
  lame_set_bWriteVbrTag(lame.get(), 0);
  lame_set_disable_reservoir(lame.get(), 0);
  if (lame_init_params(lame.get()) < 0) throw std::runtime_error("LAME refuses these settings");
  // Frames of 576 samples (MPEG-2 rates) are not joined; those inputs stay whole-file.
  if (lame_get_framesize(lame.get()) != kMp3FrameSamples) {
    throw std::runtime_error("only 32, 44.1 and 48 kHz MP3 is encoded in parts");
  }
  return lame;
}

}  // namespace

// The text after the four-character prefix must be one whole integer: "vbr-2" gives VBR quality 2,
// "cbr-320" a bit rate of 320, and "vbr-2x" or "vbr-" throw.
Mp3Quality mp3QualityNamed(std::string_view name) {
  Mp3Quality quality;
  if (name.starts_with("vbr-")) {
    quality.vbr = true;
  } else if (name.starts_with("cbr-")) {
    quality.vbr = false;
  } else {
    throw std::invalid_argument("not an MP3 quality: " + std::string(name));
  }
  const std::string_view number = name.substr(4);
  const auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), quality.value);
  if (error != std::errc{} || end != number.data() + number.size()) {
    throw std::invalid_argument("not an MP3 quality: " + std::string(name));
  }
  return quality;
}

std::vector<Part> mp3Parts(const DecodedAudio& audio, int count) {
  // At least 24 frames (four times warm-up plus run-out), or a second of audio in frames when that
  // is more: 38 at 44100 Hz.
  const std::int64_t minimumFrames = std::max<std::int64_t>((kWarmUpFrames + kRunOutFrames) * 4,
                                                            audio.sampleRate / kMp3FrameSamples);
  // The offset of 576 puts part starts on 1152 f − 576, where the whole file's frames begin.
  return planParts(audio.frames(), count, kMp3FrameSamples, kMp3FrameSamples - kLameDelay,
                   minimumFrames);
}

std::vector<Mp3Frame> encodeMp3Part(const DecodedAudio& audio, Part part, bool last,
                                    Mp3Quality quality, const std::stop_token& stop,
                                    std::atomic<std::int64_t>& progress) {
  const Lame lame = openLame(audio, quality);
  const std::int64_t delay = lame_get_encoder_delay(lame.get());
  if (delay != kLameDelay) throw std::runtime_error("LAME's delay is not 576 samples");
  // The whole file's frame f covers the samples from 1152 f - 576; a part starts on one.
  const std::int64_t firstFrame = (part.begin + delay) / kMp3FrameSamples;
  const std::int64_t warmUp = std::min(firstFrame, kWarmUpFrames);
  const std::int64_t feedFrom = (firstFrame - warmUp) * kMp3FrameSamples;
  // Other parts are fed two frames past their end so their last kept frames see what follows; the
  // last part is fed to the audio's end and keeps every frame (keptFrames −1).
  const std::int64_t feedTo =
      last ? audio.frames()
           : std::min(audio.frames(), part.end + delay + kRunOutFrames * kMp3FrameSamples);
  const std::int64_t keptFrames = last ? -1 : (part.end + delay) / kMp3FrameSamples - firstFrame;

  const int channels = audio.channels;
  const int shift = 32 - audio.bits;
  constexpr int kChunk = 8192;
  std::vector<int> left(kChunk);
  std::vector<int> right(kChunk);
  std::vector<unsigned char> output(kChunk * 5 / 4 + 7200);
  std::vector<std::uint8_t> stream;
  for (std::int64_t start = feedFrom; start < feedTo; start += kChunk) {
    if (stop.stop_requested()) return {};
    const int count = static_cast<int>(std::min<std::int64_t>(kChunk, feedTo - start));
    const auto first = static_cast<std::size_t>(start * channels);
    const auto step = static_cast<std::size_t>(channels);
    for (std::size_t index = 0; index < static_cast<std::size_t>(count); ++index) {
      // LAME takes integer samples at full 32-bit scale.
      const std::size_t at = first + index * step;
      // For 16-bit audio the shift is 16; a mono input leaves right all zero.
      left[index] = static_cast<int>(static_cast<std::uint32_t>(audio.sample(at)) << shift);
      right[index] =
          channels > 1 ? static_cast<int>(static_cast<std::uint32_t>(audio.sample(at + 1)) << shift)
                       : 0;
    }
    const int written = lame_encode_buffer_int(lame.get(), left.data(), right.data(), count,
                                               output.data(), static_cast<int>(output.size()));
    if (written < 0) throw std::runtime_error("LAME failed on a part");
    stream.insert(stream.end(), output.begin(), output.begin() + written);
    // Only samples inside the part count, not warm-up or run-out: a chunk from 6912 to 15104 of a
    // part beginning at 10944 adds 4160.
    const std::int64_t inPart = std::min(start + count, part.end) - std::max(start, part.begin);
    if (inPart > 0) progress += inPart;
  }
  // The flush emits the frames still buffered; for the last part they hold the signal's tail.
  const int flushed = lame_encode_flush(lame.get(), output.data(), static_cast<int>(output.size()));
  if (flushed < 0) throw std::runtime_error("LAME failed at a part's end");
  stream.insert(stream.end(), output.begin(), output.begin() + flushed);

  // Splitting gives each frame its own main data, so warm-up frames can be dropped even when kept
  // frames' data lay in their bytes.
  std::vector<Mp3Frame> frames = splitMp3Frames(stream);
  // The warm-up frames must exist to be dropped and, when keptFrames is set, that many more must
  // follow them.
  if (warmUp > static_cast<std::int64_t>(frames.size()) ||
      (keptFrames >= 0 && warmUp + keptFrames > static_cast<std::int64_t>(frames.size()))) {
    throw std::runtime_error("LAME gave fewer frames than a part needs");
  }
  const auto from = frames.begin() + static_cast<std::ptrdiff_t>(warmUp);
  const auto to = keptFrames < 0 ? frames.end() : from + static_cast<std::ptrdiff_t>(keptFrames);
  return {std::make_move_iterator(from), std::make_move_iterator(to)};
}

Mp3TagFacts mp3TagFacts(const DecodedAudio& audio, Mp3Quality quality) {
  const Lame lame = openLame(audio, quality);
  Mp3TagFacts facts;
  facts.vbr = quality.vbr;
  facts.vbrMethod = quality.vbr ? 4 : 1;  // vbr_default is LAME's mtrh
  const int algorithm = lame_get_quality(lame.get());
  // VBR: 100 − 10 × quality − algorithm, so quality 2 with algorithm 3 gives 77; CBR: 100 −
  // algorithm.
  facts.quality = quality.vbr ? 100 - 10 * quality.value - algorithm : 100 - algorithm;
  facts.lowpassHz = lame_get_lowpassfreq(lame.get());
  facts.athType = lame_get_ATHtype(lame.get());
  facts.bitrateByte = quality.vbr ? lame_get_VBR_min_bitrate_kbps(lame.get()) : quality.value;
  facts.encoderDelay = lame_get_encoder_delay(lame.get());
  facts.samples = audio.frames();
  facts.encoder = get_lame_very_short_version();
  return facts;
}

}  // namespace split
