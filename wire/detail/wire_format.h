// The constants and byte helpers that the wire encoder and decoder share: the magic and
// version that open a body, the sizes of its fixed-width fields, the payload flag, and
// little-endian loads and stores (Boost.Endian). wire/FORMAT.md describes the layout they
// spell out.
// Internal to the codec and its tests; not installed API.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/endian/conversion.hpp>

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

// Every fixed-width field is little-endian.
template <class T>
inline T load(const char* in) noexcept {
  return boost::endian::endian_load<T, sizeof(T), boost::endian::order::little>(
      reinterpret_cast<const unsigned char*>(in));
}

template <class T>
inline char* store(char* out, T value) noexcept {
  boost::endian::endian_store<T, sizeof(T), boost::endian::order::little>(reinterpret_cast<unsigned char*>(out), value);
  return out + sizeof(T);
}

}  // namespace orvell::msg_svc::wire::format
