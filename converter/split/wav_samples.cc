/*
 * Reads 16- or 24-bit integer PCM from a RIFF/WAVE file straight into DecodedAudio. It checks the
 * RIFF header, walks the chunks to an accepted "fmt " and then to "data", decides how many bytes
 * to trust, and copies the samples in pieces, checking the stop token between pieces. File wraps
 * one read-only descriptor and turns each failed system call into std::runtime_error naming the
 * file.
 */
#include "converter/split/wav_samples.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace split {
namespace {

// Read in pieces of this size, so that a stop request is heard within a few milliseconds.
constexpr std::size_t kPiece = std::size_t{16} << 20;

class File {
 public:
  explicit File(const std::filesystem::path& path)
      : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), path_(path) {
    if (descriptor_ < 0) failed();
  }
  ~File() { ::close(descriptor_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  std::uint64_t size() {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) failed();
    return static_cast<std::uint64_t>(status.st_size);
  }
  // read: up to `count` bytes at `offset`; fewer only at the file's end.
  std::size_t read(void* into, std::size_t count, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t got = ::pread(descriptor_, static_cast<char*>(into) + done, count - done,
                                  static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failed();
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

 private:
  [[noreturn]] void failed() const {
    throw std::runtime_error(path_.filename().string() +
                             " cannot be read: " + std::strerror(errno));
  }
  int descriptor_;
  std::filesystem::path path_;
};

std::uint32_t le32(const std::uint8_t* bytes) {
  // The top byte is widened to uint32 before its shift, since a byte promoted to int and shifted
  // by 24 could reach the sign bit.
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
}
std::uint16_t le16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

struct PcmFormat {
  int channels = 0;
  int sampleRate = 0;
  int bits = 0;
};

// pcmFormat: what a "fmt " chunk says, when it is integer PCM the reader takes.
std::optional<PcmFormat> pcmFormat(const std::uint8_t* chunk, std::uint32_t size) {
  if (size < 16) return std::nullopt;
  std::uint16_t tag = le16(chunk);
  const PcmFormat format{le16(chunk + 2), static_cast<int>(le32(chunk + 4)), le16(chunk + 14)};
  // For WAVE_FORMAT_EXTENSIBLE, the real format tag is the first two bytes of the subformat GUID
  // at offset 24, so an extensible PCM file reads as tag 1.
  if (tag == 0xFFFE && size >= 40) tag = le16(chunk + 24);  // the subformat GUID's first bytes
  // Block align must equal exactly one sample frame, for example 6 for 2 channels at 24 bits; any
  // other layout is refused.
  const int blockAlign = le16(chunk + 12);
  if (tag != 1 || (format.bits != 16 && format.bits != 24) || format.channels < 1 ||
      format.sampleRate < 1 || blockAlign != format.channels * format.bits / 8) {
    return std::nullopt;
  }
  return format;
}

}  // namespace

bool readWavSamples(const std::filesystem::path& input, DecodedAudio& audio,
                    const std::stop_token& stop) {
  // 16-bit samples are copied as raw bytes into int16 storage, which is right only on a
  // little-endian machine; elsewhere the caller decodes the file.
  if constexpr (std::endian::native != std::endian::little) return false;
  File file(input);
  const std::uint64_t fileSize = file.size();
  std::array<std::uint8_t, 12> riff{};
  if (file.read(riff.data(), riff.size(), 0) != riff.size() ||
      std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  std::optional<PcmFormat> format;
  std::uint64_t at = riff.size();
  std::uint32_t dataSize = 0;
  for (;;) {
    std::array<std::uint8_t, 8> head{};
    if (file.read(head.data(), head.size(), at) != head.size()) return false;  // no data chunk
    const std::uint32_t size = le32(head.data() + 4);
    at += head.size();
    if (std::memcmp(head.data(), "fmt ", 4) == 0) {
      // The fmt chunk is read whole into a fixed 4096-byte buffer, so a larger one is refused
      // rather than read.
      if (size > 4096) return false;
      std::array<std::uint8_t, 4096> chunk{};
      if (file.read(chunk.data(), size, at) != size) return false;
      format = pcmFormat(chunk.data(), size);
      if (!format) return false;
    } else if (std::memcmp(head.data(), "data", 4) == 0) {
      if (!format) return false;
      dataSize = size;
      break;
    }
    at += size + (size & 1);
  }
  // The data chunk's size is believed only when the file holds that much.
  const std::uint64_t available = fileSize > at ? fileSize - at : 0;
  const bool believed = dataSize != 0 && dataSize != 0xFFFFFFFF && dataSize <= available;
  // Example: the data chunk claims 1,000,000 bytes but only 600,000 follow it, so 600,000 are
  // read. A claim of 400,000 would be kept as it stands.
  const std::uint64_t bytes = believed ? dataSize : available;
  const auto frameBytes = static_cast<std::uint64_t>(format->channels * format->bits / 8);
  const auto channels = static_cast<std::size_t>(format->channels);
  // Whole frames only: 1001 bytes of 16-bit stereo, at 4 bytes a frame, give 250 frames, which is
  // 500 values.
  const std::uint64_t values = bytes / frameBytes * channels;

  audio.sampleRate = format->sampleRate;
  audio.channels = format->channels;
  audio.bits = format->bits;
  if (format->bits == 16) {
    audio.narrow.resize(values);
    auto* into = reinterpret_cast<std::uint8_t*>(audio.narrow.data());
    const std::uint64_t wanted = values * 2;
    std::uint64_t done = 0;
    while (done < wanted && !stop.stop_requested()) {
      const std::size_t piece = std::min<std::uint64_t>(kPiece, wanted - done);
      const std::size_t got = file.read(into + done, piece, at + done);
      done += got;
      if (got < piece) break;  // the file shrank meanwhile: what it holds now
    }
    // `done` falls short after a stop or when the file has shrunk; the samples are cut to the
    // whole frames actually read.
    audio.narrow.resize(done / frameBytes * channels);
  } else {
    audio.wide.resize(values);
    // Each piece holds whole frames, a multiple of three bytes, so no 24-bit sample is split
    // between two reads.
    std::vector<std::uint8_t> piece(kPiece / frameBytes * frameBytes);
    std::uint64_t done = 0;
    std::size_t value = 0;
    while (value < values && !stop.stop_requested()) {
      const std::size_t wanted = std::min<std::uint64_t>(piece.size(), (values - value) * 3);
      const std::size_t got = file.read(piece.data(), wanted, at + done);
      done += got;
      for (std::size_t byte = 0; byte + 3 <= got; byte += 3) {
        // Sign-extended from the third byte: the 24-bit value itself.
        const std::uint32_t bits = std::uint32_t{piece[byte]} << 8U |
                                   std::uint32_t{piece[byte + 1]} << 16U |
                                   std::uint32_t{piece[byte + 2]} << 24U;
        // Example: the bytes 00 00 80 give 0x80000000, which the arithmetic shift turns into
        // -8388608, the 24-bit minimum.
        audio.wide[value++] = static_cast<std::int32_t>(bits) >> 8;
      }
      if (got < wanted) break;
    }
    // Drops the values of a frame left partial by a stop or a short read: with 2 channels, 7
    // values keep 6.
    audio.wide.resize(value / channels * channels);
  }
  return true;
}

}  // namespace split
