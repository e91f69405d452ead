#include "prober/picture_check.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstring>
#include <memory>
#include <string_view>

#include "prober/picture_limits.h"

namespace prober {
namespace {

constexpr std::string_view kTooLarge = "too large";
constexpr std::string_view kUnreadable = "cannot be read";

struct ContextFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

unsigned long bigEndian(const unsigned char* at, int bytes) {
  unsigned long value = 0;
  for (int index = 0; index < bytes; ++index) value = (value << 8U) | at[index];
  return value;
}

bool tooLarge(long long width, long long height) {
  return width > kLargestPicturePixels || height > kLargestPicturePixels ||
         width * height > kLargestPicturePixels;
}

// decoded: the picture decoded once, within the bounds; its size, or why not.
PictureCheck decoded(const AVStream& stream) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (codec == nullptr) return {0, 0, std::string(kUnreadable)};
  const std::unique_ptr<AVCodecContext, ContextFree> context(avcodec_alloc_context3(codec));
  const std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!context || !frame || avcodec_parameters_to_context(context.get(), stream.codecpar) < 0) {
    return {0, 0, std::string(kUnreadable)};
  }
  // The decoder refuses a larger picture before it allocates one; one thread, one picture.
  context->max_pixels = kLargestPicturePixels;
  context->thread_count = 1;
  if (avcodec_open2(context.get(), codec, nullptr) < 0 ||
      avcodec_send_packet(context.get(), &stream.attached_pic) < 0) {
    return {0, 0, std::string(kUnreadable)};
  }
  avcodec_send_packet(context.get(), nullptr);
  if (avcodec_receive_frame(context.get(), frame.get()) < 0 || frame->width <= 0 ||
      frame->height <= 0) {
    return {0, 0, std::string(kUnreadable)};
  }
  return {frame->width, frame->height, {}};
}

}  // namespace

std::optional<std::pair<long long, long long>> statedSize(const unsigned char* data,
                                                          std::size_t size) {
  static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size >= 24 && std::memcmp(data, kPng, sizeof kPng) == 0 &&
      std::memcmp(data + 12, "IHDR", 4) == 0) {
    return std::pair<long long, long long>(bigEndian(data + 16, 4), bigEndian(data + 20, 4));
  }
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
  // JPEG: markers up to the first frame header (SOFn), each segment skipped by its length.
  std::size_t at = 2;
  while (at + 4 <= size) {
    if (data[at] != 0xFF) return std::nullopt;
    const unsigned char marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no segment
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame header before
    const std::size_t length = bigEndian(data + at + 2, 2);
    const bool frameHeader =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frameHeader) {
      if (at + 9 > size) return std::nullopt;
      return std::pair<long long, long long>(bigEndian(data + at + 7, 2),
                                             bigEndian(data + at + 5, 2));
    }
    if (length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

PictureCheck checkPicture(const AVStream& stream) {
  const AVPacket& packet = stream.attached_pic;
  if (packet.data == nullptr || packet.size <= 0) return {0, 0, std::string(kUnreadable)};
  if (static_cast<std::size_t>(packet.size) > kLargestPictureBytes) {
    return {0, 0, std::string(kTooLarge)};
  }
  // What the container says (a FLAC or Ogg picture block states a size) and what the picture's
  // own header says are both held to the bound, so that the reason given is the true one.
  const AVCodecParameters& stated = *stream.codecpar;
  if (tooLarge(static_cast<unsigned>(stated.width), static_cast<unsigned>(stated.height))) {
    return {0, 0, std::string(kTooLarge)};
  }
  if (const auto header = statedSize(packet.data, static_cast<std::size_t>(packet.size))) {
    if (tooLarge(header->first, header->second)) return {0, 0, std::string(kTooLarge)};
  }
  return decoded(stream);
}

}  // namespace prober
