/*
 * Decodes the best audio stream of a file through libavformat and libavcodec into one in-memory
 * buffer of interleaved integer samples, with the container's and the stream's tags and any
 * attached pictures kept beside them. decodeAudio opens the file and sets up a decoder. It then
 * reads packets in a loop, feeds each audio packet to the decoder, and drains every frame the
 * decoder gives into the 16-bit or the wider vector that bitsOf chose. A 16- or 24-bit PCM WAV
 * whose own reading agrees with the decoder's description skips the decoder entirely. takesInParts
 * repeats only the opening steps, to judge a file from its headers without decoding it.
 */
#include "converter/split/decoded_audio.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "converter/split/wav_samples.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace split {
namespace {

// Each deleter hands its libav object back to its own freeing call, so a throw from fail part-way
// releases whatever was opened so far.
struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

std::string averror(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Every failure message starts with the file's name alone, not its full path, for example
// "song.wav: holds no audio".
[[noreturn]] void fail(const std::filesystem::path& input, const std::string& why) {
  throw std::runtime_error(input.filename().string() + ": " + why);
}

// The depth samples are kept at is chosen from the packed form of the decoder's format. 8- and
// 16-bit integers give 16. 32-bit integers give 24 when the source declares 1 to 24 raw bits, and
// 32 otherwise, which both callers reject. Floating-point and other formats give 24.
int bitsOf(const AVCodecContext& codec) {
  switch (av_get_packed_sample_fmt(codec.sample_fmt)) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
      return 16;
    case AV_SAMPLE_FMT_S32:
      // A 24-bit source decodes to 32-bit samples with its depth beside them.
      return codec.bits_per_raw_sample > 0 && codec.bits_per_raw_sample <= 24 ? 24 : 32;
    default:
      return 24;
  }
}

// sampleAt: sample `index` of `channel` in `frame`, as an integer of `bits` bits.
std::int32_t sampleAt(const AVFrame& frame, AVSampleFormat format, int channels, int channel,
                      int index, int bits) {
  // A planar format gives each channel its own plane, indexed by sample. A packed format
  // interleaves all channels in plane 0, so in stereo, sample 5 of channel 1 sits at position 11.
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int plane = planar ? channel : 0;
  const int position = planar ? index : index * channels + channel;
  const std::uint8_t* data = frame.extended_data[plane];
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      // Unsigned 8-bit samples are centred on 128, so subtracting 128 and scaling by 256 moves
      // them onto the 16-bit range: 0 becomes -32768 and 255 becomes 32512.
      return (static_cast<std::int32_t>(data[position]) - 128) * 256;
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const std::int16_t*>(data)[position];
    case AV_SAMPLE_FMT_S32: {
      const std::int32_t value = reinterpret_cast<const std::int32_t*>(data)[position];
      // A 24-bit source keeps its value in the top bits of the 32-bit word, and an arithmetic
      // shift by 8 brings it down: 0x7FFFFF00 becomes 0x7FFFFF.
      return bits == 32 ? value : value >> (32 - bits);
    }
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL: {
      const double value = av_get_packed_sample_fmt(format) == AV_SAMPLE_FMT_FLT
                               ? reinterpret_cast<const float*>(data)[position]
                               : reinterpret_cast<const double*>(data)[position];
      // Floating-point samples are scaled by 2^23 and rounded, and anything outside the 24-bit
      // range is clamped, so 1.0 gives 8388607 rather than 8388608.
      const double scaled = std::nearbyint(value * 8388608.0);
      return static_cast<std::int32_t>(std::clamp(scaled, -8388608.0, 8388607.0));
    }
    default:
      return 0;
  }
}

// An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so the loop walks the whole
// dictionary. emplace never overwrites, so a key already taken keeps its first value.
void takeTags(const AVDictionary* dictionary, std::map<std::string, std::string>& tags) {
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    tags.emplace(entry->key, entry->value);
  }
}

}  // namespace

DecodedAudio decodeAudio(const std::filesystem::path& input, const std::stop_token& stop) {
  AVFormatContext* opened = nullptr;
  // avformat_open_input frees the context itself when it fails, which is why the pointer is given
  // to its owner only after success.
  if (const int code = avformat_open_input(&opened, input.c_str(), nullptr, nullptr); code < 0) {
    fail(input, "cannot be opened: " + averror(code));
  }
  const std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
  if (const int code = avformat_find_stream_info(format.get(), nullptr); code < 0) {
    fail(input, "cannot be read: " + averror(code));
  }
  const AVCodec* decoder = nullptr;
  const int streamIndex =
      av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  // A stream whose codec has no decoder available fails the same way as a file without audio.
  if (streamIndex < 0 || decoder == nullptr) fail(input, "holds no audio");
  const AVStream& stream = *format->streams[streamIndex];

  const std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), stream.codecpar) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0) {
    fail(input, "its audio cannot be decoded");
  }

  DecodedAudio audio;
  audio.sampleRate = codec->sample_rate;
  audio.channels = codec->ch_layout.nb_channels;
  audio.bits = bitsOf(*codec);
  if (audio.channels < 1 || audio.sampleRate < 1) fail(input, "its audio has no channels");
  if (audio.bits > 24) fail(input, "32-bit samples are not split");
  // Container tags are taken before the stream's, so for a key present in both, the container's
  // value is the one kept.
  takeTags(format->metadata, audio.tags);
  takeTags(stream.metadata, audio.tags);
  for (unsigned index = 0; index < format->nb_streams; ++index) {
    const AVStream& other = *format->streams[index];
    // Only streams marked as attached pictures are kept. Each keeps its codec name, its "comment"
    // entry as the type name (empty when absent), its size, and a copy of its packet bytes.
    if ((other.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) continue;
    const AVDictionaryEntry* comment = av_dict_get(other.metadata, "comment", nullptr, 0);
    audio.pictures.push_back(
        {avcodec_get_name(other.codecpar->codec_id), comment != nullptr ? comment->value : "",
         other.codecpar->width, other.codecpar->height,
         std::vector<std::uint8_t>(other.attached_pic.data,
                                   other.attached_pic.data + other.attached_pic.size)});
  }

  // A WAV's samples are read as they lie: a decoder would only copy them, at a cost that
  // matters beside encoders running on every core.
  if (std::string_view(format->iformat->name) == "wav" &&
      (stream.codecpar->codec_id == AV_CODEC_ID_PCM_S16LE ||
       stream.codecpar->codec_id == AV_CODEC_ID_PCM_S24LE)) {
    // The direct WAV reading is used only when it succeeds and agrees with the decoder's channels,
    // rate and depth. Otherwise decoding continues below, with the tags and pictures gathered
    // above.
    DecodedAudio read;
    if (readWavSamples(input, read, stop) && read.channels == audio.channels &&
        read.sampleRate == audio.sampleRate && read.bits == audio.bits) {
      if (read.sampleCount() == 0) fail(input, "holds no audio samples");
      read.tags = std::move(audio.tags);
      read.pictures = std::move(audio.pictures);
      return read;
    }
  }

  const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (stream.duration > 0 && stream.time_base.den > 0) {
    // A reservation only: the decoded length decides, whatever the header says.
    const auto claimed = av_rescale_q(stream.duration, stream.time_base, {1, audio.sampleRate});
    // A size field may claim far more than the file holds; no more than a file of this size
    // could give (8 samples a byte is more than any compressed audio gives) is reserved.
    const std::int64_t bytes = avio_size(format->pb);
    // Example: a stereo file claiming 7,938,000 frames at 44.1 kHz needs 15,876,000 values, and
    // these are reserved only if the file has at least 1,984,500 bytes.
    if (claimed > 0 && bytes > 0 && claimed * audio.channels <= bytes * 8) {
      const auto values = static_cast<std::size_t>(claimed * audio.channels);
      if (audio.bits == 16) {
        audio.narrow.reserve(values);
      } else {
        audio.wide.reserve(values);
      }
    }
  }
  // drain takes every frame the decoder has ready. EAGAIN (it wants another packet) and EOF (the
  // flush is complete) are both normal ends. A change of channel count or rate throws, because the
  // buffer holds a single layout.
  auto drain = [&] {
    while (true) {
      const int code = avcodec_receive_frame(codec.get(), frame.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
      if (code < 0) fail(input, "its audio stops decoding: " + averror(code));
      if (frame->ch_layout.nb_channels != audio.channels ||
          frame->sample_rate != audio.sampleRate) {
        fail(input, "its channels or sample rate change part-way");
      }
      const auto sampleFormat = static_cast<AVSampleFormat>(frame->format);
      const auto count =
          static_cast<std::size_t>(frame->nb_samples) * static_cast<std::size_t>(audio.channels);
      // Packed S16 frames already hold their interleaved values in plane 0 exactly as they are
      // kept, so they are appended in one copy.
      if (sampleFormat == AV_SAMPLE_FMT_S16) {
        // A 16-bit WAV's own layout, the common case, without a look at each sample's format.
        const auto* source = reinterpret_cast<const std::int16_t*>(frame->data[0]);
        audio.narrow.insert(audio.narrow.end(), source, source + count);
      } else {
        // append grows the buffer once per frame and converts each sample through sampleAt,
        // channel by channel. At depth 16 the formats are 8- and 16-bit integers, so the values
        // fit the int16 element.
        auto append = [&](auto& samples) {
          const std::size_t at = samples.size();
          samples.resize(at + count);
          auto* target = samples.data() + at;
          for (int index = 0; index < frame->nb_samples; ++index) {
            for (int channel = 0; channel < audio.channels; ++channel) {
              const std::int32_t value =
                  sampleAt(*frame, sampleFormat, audio.channels, channel, index, audio.bits);
              *target++ = static_cast<std::remove_reference_t<decltype(*target)>>(value);
            }
          }
        };
        if (audio.bits == 16) {
          append(audio.narrow);
        } else {
          append(audio.wide);
        }
      }
      // Unreferencing releases the frame's buffers before the next receive reuses the frame.
      av_frame_unref(frame.get());
    }
  };
  // Reading ends at end of file or as soon as stop is requested. Even when stopped, the decoder is
  // flushed below and the partial samples are returned.
  while (!stop.stop_requested()) {
    const int code = av_read_frame(format.get(), packet.get());
    if (code == AVERROR_EOF) break;
    if (code < 0) fail(input, "cannot be read to its end: " + averror(code));
    if (packet->stream_index == streamIndex) {
      const int sent = avcodec_send_packet(codec.get(), packet.get());
      av_packet_unref(packet.get());
      // A packet the decoder rejects as invalid data is skipped and decoding goes on. Any other
      // send error throws.
      if (sent < 0 && sent != AVERROR_INVALIDDATA) {
        fail(input, "its audio stops decoding: " + averror(sent));
      }
      drain();
    } else {
      av_packet_unref(packet.get());
    }
  }
  // A null packet puts the decoder into draining mode, so it gives up the frames it still holds,
  // and the drain that follows ends on AVERROR_EOF.
  avcodec_send_packet(codec.get(), nullptr);
  drain();
  // This also throws when stop was requested before any audio was decoded.
  if (audio.sampleCount() == 0) fail(input, "holds no audio samples");
  return audio;
}

// Any open or read failure returns false rather than throwing, so an unreadable input never
// qualifies for encoding in parts.
bool takesInParts(const std::filesystem::path& input, bool mp3) {
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, input.c_str(), nullptr, nullptr) < 0) return false;
  const std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return false;
  const AVCodec* decoder = nullptr;
  const int streamIndex =
      av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (streamIndex < 0 || decoder == nullptr) return false;
  const AVCodecParameters& stream = *format->streams[streamIndex]->codecpar;
  const std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), &stream) < 0) return false;
  const int channels = stream.ch_layout.nb_channels;
  if (channels < 1 || bitsOf(*codec) > 24) return false;
  // FLAC takes up to 8 channels. MP3 takes mono or stereo at 32, 44.1 or 48 kHz only. Both reject
  // depths over 24.
  if (!mp3) return channels <= 8;
  return channels <= 2 && (stream.sample_rate == 32000 || stream.sample_rate == 44100 ||
                           stream.sample_rate == 48000);
}

}  // namespace split
