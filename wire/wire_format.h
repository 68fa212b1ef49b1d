// The constants and byte helpers that the wire encoder and decoder share: the magic and
// version that open a body, the sizes of its fixed-width fields, the payload flag, and
// little-endian loads and stores. wire/FORMAT.md describes the layout they spell out.
// Internal to the codec and its tests; not installed API.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvell::msg_svc::wire::format {

inline constexpr char magic[4] = {'O', 'R', 'W', 'M'};
inline constexpr std::uint8_t version = 1;

// magic, version byte, frame count (u32)
inline constexpr std::size_t headerBytes = sizeof(magic) + 1 + 4;
inline constexpr std::size_t countOffset = sizeof(magic) + 1;
// type (u8), flags (u8), stream id (u32), message id (u64), frame index (u32)
inline constexpr std::size_t frameFixedBytes = 1 + 1 + 4 + 8 + 4;
inline constexpr std::size_t lengthBytes = 4;  // before every string
// The smallest frame: a payload frame with an empty tag and no text, or an end frame.
inline constexpr std::size_t minFrameBytes = frameFixedBytes + lengthBytes;

// Flags of a payload frame; start and end frames always carry 0.
inline constexpr std::uint8_t flagNone = 0;  // a TaggedFrame: a tag, no payload
inline constexpr std::uint8_t flagText = 1;  // a StringFrame: a tag and a text

template <class T>
inline T load(const char* in) noexcept {
  T value;
  std::memcpy(&value, in, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) {
    if constexpr (sizeof(T) == 4) value = __builtin_bswap32(value);
    if constexpr (sizeof(T) == 8) value = __builtin_bswap64(value);
  }
  return value;
}

template <class T>
inline char* store(char* out, T value) noexcept {
  if constexpr (std::endian::native == std::endian::big) {
    if constexpr (sizeof(T) == 4) value = __builtin_bswap32(value);
    if constexpr (sizeof(T) == 8) value = __builtin_bswap64(value);
  }
  std::memcpy(out, &value, sizeof(T));
  return out + sizeof(T);
}

}  // namespace orvell::msg_svc::wire::format
