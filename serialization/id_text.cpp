// Identifier text form without streams: the result must not follow the global locale,
// and this pair sits on the path of every envelope.
#include "serialization/id_text.h"

#include <cstdint>
#include <limits>

namespace orvell::msg_svc::serialization {

namespace {

// Longest text: "0x" + 16 digits, a space, "0x" + 16 digits.
constexpr std::size_t kMaxTextSize = 2 * (2 + 16) + 1;

char* writeNumber(char* out, long value) {
  auto bits = static_cast<std::uint64_t>(value);
  if (bits == 0) {
    *out++ = '0';
    return out;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  char digits[16];
  char* first = digits + sizeof digits;
  for (; bits != 0; bits >>= 4) *--first = kDigits[bits & 0xf];
  *out++ = '0';
  *out++ = 'x';
  for (; first != digits + sizeof digits; ++first) *out++ = *first;
  return out;
}

// The six bytes the classic locale calls white space.
bool isSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class ReadStatus { Ok, NoDigits, OutOfRange };

// Reads one number starting at pos, the way formatted hexadecimal input of a signed
// 64-bit integer does, except that an unsigned value above the signed range is kept as
// its bit pattern instead of failing.
ReadStatus readNumber(const char*& pos, const char* end, long& value) noexcept {
  while (pos != end && isSpace(*pos)) ++pos;
  bool negative = false;
  if (pos != end && (*pos == '+' || *pos == '-')) {
    negative = *pos == '-';
    ++pos;
  }
  if (pos != end && *pos == '0' && end - pos > 1 && (pos[1] == 'x' || pos[1] == 'X')) {
    pos += 2;
  }
  std::uint64_t magnitude = 0;
  bool overflow = false;
  const char* digitsStart = pos;
  for (int digit; pos != end && (digit = hexValue(*pos)) >= 0; ++pos) {
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflow = true;
    magnitude = (magnitude << 4) | static_cast<std::uint64_t>(digit);
  }
  if (pos == digitsStart) {
    value = 0;
    return ReadStatus::NoDigits;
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
  const char* pos = text.data();
  const char* const end = pos + text.size();
  long first = 0;
  long second = 0;
  if (readNumber(pos, end, first) == ReadStatus::Ok) readNumber(pos, end, second);
  return exchange::IDType(first, second);
}

}  // namespace orvell::msg_svc::serialization
