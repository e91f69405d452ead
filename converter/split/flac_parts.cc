/*
 * Encodes parts of decoded audio with libavcodec's FLAC encoder so that their frames can be joined
 * into one stream. openEncoder builds a new encoder context from the audio's rate, channel count
 * and depth. flacBlockSize opens one only to read its frame size. encodeFlacPart opens its own
 * encoder per part and feeds it one block at a time, draining packets after each send and after
 * the flush. It then renumbers every frame to its place in the whole stream. The deleter structs
 * let unique_ptr free each libav object on every exit, throws included.
 */
#include "converter/split/flac_parts.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace split {
namespace {

struct CodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Encoder = std::unique_ptr<AVCodecContext, CodecFreer>;

Encoder openEncoder(const DecodedAudio& audio, int compression) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FLAC);
  if (codec == nullptr) throw std::runtime_error("this ffmpeg has no FLAC encoder");
  Encoder encoder(avcodec_alloc_context3(codec));
  if (!encoder) throw std::bad_alloc();
  encoder->sample_rate = audio.sampleRate;
  av_channel_layout_default(&encoder->ch_layout, audio.channels);
  // A depth of 16 is passed as 16-bit samples; any other depth goes as 32-bit samples, shifted
  // below.
  encoder->sample_fmt = audio.bits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
  encoder->bits_per_raw_sample = audio.bits;
  encoder->time_base = {1, audio.sampleRate};
  encoder->compression_level = compression;
  if (const int code = avcodec_open2(encoder.get(), codec, nullptr); code < 0) {
    throw std::runtime_error("the FLAC encoder refuses " + std::to_string(audio.sampleRate) +
                             " Hz, " + std::to_string(audio.channels) + " channels, " +
                             std::to_string(audio.bits) + " bits");
  }
  return encoder;
}

}  // namespace

int flacBlockSize(const DecodedAudio& audio, int compression) {
  return openEncoder(audio, compression)->frame_size;
}

std::vector<FlacFrame> encodeFlacPart(const DecodedAudio& audio, Part part, int compression,
                                      const std::stop_token& stop,
                                      std::atomic<std::int64_t>& progress) {
  const Encoder encoder = openEncoder(audio, compression);
  const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::vector<FlacFrame> frames;
  // Each part's pts count from zero, so the encoder numbers its frames from zero, and this offset
  // moves them to their place: block size 4096 and a part beginning at sample 40960 give 10. The
  // division is exact only because parts begin on multiples of the block size.
  const auto firstFrame = static_cast<std::uint64_t>(part.begin / encoder->frame_size);
  auto drain = [&] {
    while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
      // The encoder's last packet is empty: it carries its own STREAMINFO, which the join writes.
      if (packet->size > 0) {
        frames.push_back(renumberFlacFrame(
            std::span(packet->data, static_cast<std::size_t>(packet->size)), firstFrame));
        progress += packet->duration;
      }
      av_packet_unref(packet.get());
    }
  };
  const int channels = audio.channels;
  // One frame of at most frame_size samples per pass; only a part's last can be shorter.
  for (std::int64_t start = part.begin; start < part.end; start += encoder->frame_size) {
    if (stop.stop_requested()) return {};
    const int count =
        static_cast<int>(std::min<std::int64_t>(encoder->frame_size, part.end - start));
    frame->nb_samples = count;
    frame->format = encoder->sample_fmt;
    frame->sample_rate = audio.sampleRate;
    frame->pts = start - part.begin;
    av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
    // The buffer is allocated for this pass and released by the unref after sending, so the
    // frame's fields can be set afresh each time.
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::bad_alloc();
    const std::size_t values = static_cast<std::size_t>(count) * static_cast<std::size_t>(channels);
    // Samples are interleaved, so sample `start` of the first channel sits at start × channels.
    const auto first = static_cast<std::size_t>(start * channels);
    if (audio.bits == 16) {
      std::copy_n(audio.narrow.data() + first, values,
                  reinterpret_cast<std::int16_t*>(frame->data[0]));
    } else {
      const std::int32_t* source = audio.wide.data() + first;
      // The encoder takes deeper samples in the top bits of 32.
      auto* target = reinterpret_cast<std::int32_t*>(frame->data[0]);
      // For 24-bit audio the shift is 8, so a sample of 1 becomes 256.
      const int shift = 32 - audio.bits;
      for (std::size_t index = 0; index < values; ++index) {
        target[index] =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(source[index]) << shift);
      }
    }
    const int sent = avcodec_send_frame(encoder.get(), frame.get());
    // The unref comes before the error check so the buffer is freed even when sending fails.
    av_frame_unref(frame.get());
    if (sent < 0) throw std::runtime_error("the FLAC encoder failed on a part");
    drain();
  }
  // A null frame flushes the encoder; the final drain collects the packets it still held.
  avcodec_send_frame(encoder.get(), nullptr);
  drain();
  return frames;
}

}  // namespace split
