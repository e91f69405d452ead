#pragma once

#include <array>
#include <cstdint>
#include <span>

// The checksums of the frame headers and tags the joiners rewrite (a FLAC frame's CRC-16, over
// all its bytes, is libavutil's).
namespace split::crc {

namespace detail {
// msbFirstTable: the byte table of a CRC of `width` bits over `polynomial`, most significant bit
// first (FLAC's CRC-8).
template <typename Word, int width>
constexpr std::array<Word, 256> msbFirstTable(Word polynomial) {
  std::array<Word, 256> table{};
  constexpr unsigned top = 1U << (width - 1);
  constexpr unsigned mask = (1U << width) - 1U;
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned value = byte << (width - 8);
    for (int bit = 0; bit < 8; ++bit)
      value = (value & top) != 0 ? (value << 1) ^ polynomial : value << 1;
    table[byte] = static_cast<Word>(value & mask);
  }
  return table;
}
// lsbFirstTable: the reflected CRC-16 over 0x8005 (as LAME's tag and MP3 music checksums).
constexpr std::array<std::uint16_t, 256> lsbFirstTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned value = byte;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 1U) != 0 ? (value >> 1) ^ 0xA001U : value >> 1;
    table[byte] = static_cast<std::uint16_t>(value);
  }
  return table;
}
inline constexpr auto kFlac8 = msbFirstTable<std::uint8_t, 8>(0x07);
inline constexpr auto kLame16 = lsbFirstTable();
}  // namespace detail

// flac8: the CRC-8 of a FLAC frame header (polynomial x^8 + x^2 + x + 1, starting at 0).
constexpr std::uint8_t flac8(std::span<const std::uint8_t> bytes) {
  std::uint8_t value = 0;
  for (const std::uint8_t byte : bytes) value = detail::kFlac8[value ^ byte];
  return value;
}

// lame16: the CRC-16 LAME's tag holds of itself and of the music (the same polynomial, bits in
// reverse order), continued from `value`.
constexpr std::uint16_t lame16(std::span<const std::uint8_t> bytes, std::uint16_t value = 0) {
  for (const std::uint8_t byte : bytes) {
    value = static_cast<std::uint16_t>((value >> 8) ^ detail::kLame16[(value ^ byte) & 0xffU]);
  }
  return value;
}

}  // namespace split::crc
