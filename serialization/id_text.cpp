// Identifier text form without streams: the result must not follow the global locale,
// and this pair sits on the path of every envelope.
#include "serialization/id_text.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace orvell::msg_svc::serialization {

namespace {

// Longest text: "0x" + 16 digits, a space, "0x" + 16 digits.
constexpr std::size_t kMaxTextSize = 2 * (2 + 16) + 1;

char* writeNumber(char* out, long value) {
  auto bits = static_cast<std::uint64_t>(value);
  if (bits == 0) {
    *out = '0';
    return out + 1;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  // The digits are written from the last one back, straight into place.
  const int digits = (67 - std::countl_zero(bits)) / 4;
  out[0] = '0';
  out[1] = 'x';
  char* const end = out + 2 + digits;
  char* last = end;
  do {
    *--last = kDigits[bits & 0xf];
    bits >>= 4;
  } while (bits != 0);
  return end;
}

// The six bytes the classic locale calls white space.
bool isSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of each hexadecimal digit of either case, 0xff (not below 16) for every other
// byte.
struct HexDigits {
  unsigned char value[256]{};
  constexpr HexDigits() {
    for (unsigned char& v : value) v = 0xff;
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<unsigned char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<unsigned char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<unsigned char>(c - 'A' + 10);
  }
};
constexpr HexDigits kHexDigits;

enum class ReadStatus { Ok, NoDigits, OutOfRange };

// Reads one number starting at cursor, the way formatted hexadecimal input of a signed
// 64-bit integer does, except that an unsigned value above the signed range is kept as
// its bit pattern instead of failing. The text must be followed by a NUL (a std::string
// is), which ends every step without a bounds check: it is no white space, sign, prefix
// letter or digit.
[[gnu::always_inline]] inline ReadStatus readNumber(const char*& cursor, long& value) noexcept {
  // A local cursor, stored once: through the reference every step would be a store.
  const char* pos = cursor;
  bool negative = false;
  // What the writer puts first is a digit: white space and signs are looked for only
  // after anything else.
  if (kHexDigits.value[static_cast<unsigned char>(*pos)] >= 16) {
    while (isSpace(*pos)) ++pos;
    if (*pos == '+' || *pos == '-') {
      negative = *pos == '-';
      ++pos;
    }
  }
  if (pos[0] == '0' && (pos[1] == 'x' || pos[1] == 'X')) pos += 2;
  // Digits are shifted in without a check; more than sixteen after the leading zeros do
  // not fit, which is decided once at the end.
  const char* const digitsStart = pos;
  std::uint64_t magnitude = 0;
  for (unsigned digit; (digit = kHexDigits.value[static_cast<unsigned char>(*pos)]) < 16; ++pos) {
    magnitude = (magnitude << 4) | static_cast<std::uint64_t>(digit);
  }
  cursor = pos;
  if (pos == digitsStart) {
    value = 0;
    return ReadStatus::NoDigits;
  }
  bool overflow = false;
  if (pos - digitsStart > 16) {
    const char* first = digitsStart;
    while (first != pos && *first == '0') ++first;
    overflow = pos - first > 16;
  }
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (negative) {
    if (overflow || magnitude > kMinMagnitude) {
      value = std::numeric_limits<long>::min();
      return ReadStatus::OutOfRange;
    }
    value = static_cast<long>(std::uint64_t{0} - magnitude);
    return ReadStatus::Ok;
  }
  if (overflow) {
    value = std::numeric_limits<long>::max();
    return ReadStatus::OutOfRange;
  }
  value = static_cast<long>(magnitude);
  return ReadStatus::Ok;
}

}  // namespace

std::string toJSON(const exchange::IDType& id) {
  char buffer[kMaxTextSize];
  char* end = writeNumber(buffer, id.first);
  *end++ = ' ';
  end = writeNumber(end, id.second);
  return std::string(buffer, end);
}

exchange::IDType toID(const std::string& text) {
  // c_str(): the readers rely on the NUL after the text.
  const char* pos = text.c_str();
  long first = 0;
  long second = 0;
  if (readNumber(pos, first) == ReadStatus::Ok) readNumber(pos, second);
  return exchange::IDType(first, second);
}

}  // namespace orvell::msg_svc::serialization
