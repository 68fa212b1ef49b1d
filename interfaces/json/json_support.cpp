// STAND-IN for the compiled half of the service's in-house JSON library (orvell::json),
// which another team owns; a deployment links the real library instead. Only what this
// library calls: serialize, the result descriptions, string_to_double, u16_to_u8,
// get_utf8_string and the kind names. It includes the header-only value model
// (json/value.h) and nothing from json/*.cpp: the stand-ins library is linked by the
// serialization library, not the other way.
#include "interfaces/json/json_support.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#include "json/parse_result.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/value.h"

namespace orvell::json {

const char* const traits<Undefined>::name = "undefined";
const char* const traits<Null>::name = "null";
const char* const traits<bool>::name = "bool";
const char* const traits<double>::name = "double";
const char* const traits<std::string>::name = "string";
const char* const traits<Array>::name = "array";
const char* const traits<Object>::name = "object";
const char* const traits<float>::name = "float";
const char* const traits<long>::name = "int64";
const char* const traits<unsigned long>::name = "uint64";

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// What the escape of each byte adds to a string's text: 1 for '"', '\\' and the five
// control bytes with a short form ("\n"), 5 for the other bytes below 0x20 ("\u0001"),
// 0 for every byte written as it is.
struct EscapeTable {
  unsigned char growth[256] = {};
  constexpr EscapeTable() {
    for (int i = 0; i < 0x20; ++i) growth[i] = 5;
    for (const char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) {
      growth[static_cast<unsigned char>(c)] = 1;
    }
  }
};
constexpr EscapeTable kEscape;

// Whether any of the eight bytes in word must be escaped: a byte below 0x20, a '"' or a
// '\\' (the borrow tricks may flag a byte above a true hit, never miss one).
constexpr bool anyEscape(std::uint64_t word) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  const std::uint64_t quote = word ^ (ones * '"');
  const std::uint64_t backslash = word ^ (ones * '\\');
  const std::uint64_t hits =
      ((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
  return (hits & highs) != 0;
}

// Whether any byte of text must be escaped, eight bytes at a time: a short text is read
// as two overlapping halves, a long one's last word overlaps the one before.
bool anyEscape(const std::string& text) noexcept {
  const char* const p = text.data();
  const std::size_t size = text.size();
  if (size >= 8) {
    std::uint64_t word;
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
      std::memcpy(&word, p + at, sizeof word);
      if (anyEscape(word)) return true;
    }
    std::memcpy(&word, p + size - 8, sizeof word);
    return anyEscape(word);
  }
  if (size >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, p, sizeof first);
    std::memcpy(&last, p + size - 4, sizeof last);
    return anyEscape(first | (std::uint64_t{last} << 32));
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (kEscape.growth[static_cast<unsigned char>(p[i])] != 0) return true;
  }
  return false;
}

// The bytes the escapes of text add to its length.
std::size_t escapeGrowth(const std::string& text) noexcept {
  if (!anyEscape(text)) return 0;
  std::size_t growth = 0;
  for (const char c : text) growth += kEscape.growth[static_cast<unsigned char>(c)];
  return growth;
}

// The first byte in [p, end) that must be escaped, or end; sixteen bytes at a time.
const char* findEscape(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // max(byte, 0x1F) == 0x1F exactly for the bytes 0x00..0x1F (compared unsigned).
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                      _mm_cmpeq_epi8(_mm_max_epu8(bytes, control), control));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p != end && kEscape.growth[static_cast<unsigned char>(*p)] == 0) ++p;
  return p;
}

// The length of the text of value, counting numbers at the longest text of their type,
// without what escapes add; that goes to escapes.
std::size_t textBound(const Value& value, std::size_t& escapes) {
  switch (value.which()) {
    case 2: return 5;
    case 3:
    case 7: return 32;
    case 8:
    case 9: return 20;
    case 4: {
      const std::string& text = value.get<std::string>();
      escapes += escapeGrowth(text);
      return 2 + text.size();
    }
    case 5: {
      const Array& array = value.get<Array>();
      std::size_t size = 2 + array.size();
      for (const Value& element : array) size += textBound(element, escapes);
      return size;
    }
    case 6: {
      const Object& object = value.get<Object>();
      std::size_t size = 2 + object.size() * 4;  // quotes, ':' and ','
      for (const auto& [key, member] : object) {
        escapes += escapeGrowth(key);
        size += key.size() + textBound(member, escapes);
      }
      return size;
    }
    default: return 4;
  }
}

// The writers put the text at out, which has room for the textBound of what they write
// and its escapes, and return its end. Escaped is false when no string of the whole
// value needs an escape: the strings are then copied without a look at their bytes.
char* writeBytes(char* out, const char* bytes, std::size_t count) noexcept {
  std::memcpy(out, bytes, count);
  return out + count;
}

template <bool Escaped>
char* writeString(char* out, const std::string& text) noexcept {
  *out++ = '"';
  const char* run = text.data();
  const char* const end = run + text.size();
  if constexpr (Escaped) {
    for (const char* p = findEscape(run, end); p != end; p = findEscape(run, end)) {
      const auto byte = static_cast<unsigned char>(*p);
      out = writeBytes(out, run, static_cast<std::size_t>(p - run));
      run = p + 1;
      *out++ = '\\';
      switch (byte) {
        case '"': *out++ = '"'; break;
        case '\\': *out++ = '\\'; break;
        case '\b': *out++ = 'b'; break;
        case '\f': *out++ = 'f'; break;
        case '\n': *out++ = 'n'; break;
        case '\r': *out++ = 'r'; break;
        case '\t': *out++ = 't'; break;
        default: {
          const char escaped[5] = {'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 15]};
          out = writeBytes(out, escaped, sizeof escaped);
        }
      }
    }
  }
  out = writeBytes(out, run, static_cast<std::size_t>(end - run));
  *out++ = '"';
  return out;
}

template <typename Number>
char* writeNumber(char* out, Number number) noexcept {
  if constexpr (std::is_floating_point_v<Number>) {
    if (!std::isfinite(number)) return writeBytes(out, "null", 4);
  }
  // Shortest round-trip form for floating point (std::to_chars without a precision);
  // textBound leaves room for the longest.
  return std::to_chars(out, out + 32, number).ptr;
}

template <bool Escaped>
char* write(char* out, const Value& value) {
  switch (value.which()) {
    case 2: return value.get<bool>() ? writeBytes(out, "true", 4) : writeBytes(out, "false", 5);
    case 3: return writeNumber(out, value.get<double>());
    case 4: return writeString<Escaped>(out, value.get<std::string>());
    case 5: {
      *out++ = '[';
      bool first = true;
      for (const Value& element : value.get<Array>()) {
        if (!first) *out++ = ',';
        first = false;
        out = write<Escaped>(out, element);
      }
      *out++ = ']';
      return out;
    }
    case 6: {
      *out++ = '{';
      bool first = true;
      for (const auto& [key, member] : value.get<Object>()) {
        if (!first) *out++ = ',';
        first = false;
        out = writeString<Escaped>(out, key);
        *out++ = ':';
        out = write<Escaped>(out, member);
      }
      *out++ = '}';
      return out;
    }
    case 7: return writeNumber(out, value.get<float>());
    case 8: return writeNumber(out, value.get<long>());
    case 9: return writeNumber(out, value.get<unsigned long>());
    default: return writeBytes(out, "null", 4);  // Undefined and Null
  }
}

void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char16_t unit) { return (unit & 0xFC00) == 0xD800; }
bool isLowSurrogate(char16_t unit) { return (unit & 0xFC00) == 0xDC00; }
bool isSurrogate(char16_t unit) { return (unit & 0xF800) == 0xD800; }

void appendUnit(std::string& out, char16_t unit) { appendUtf8(out, isSurrogate(unit) ? kReplacement : unit); }

// Whether a valid number text whose conversion is out of range overflows (true) or
// underflows (false): the decimal exponent of its first significant digit decides.
bool overflows(const char* text) {
  const char* p = text;
  if (*p == '-') ++p;
  while (*p == '0') ++p;
  long long magnitude = 0;  // decimal exponent of the first significant digit
  bool significant = false;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p != digits) {
    significant = true;
    magnitude = p - digits - 1;
  }
  if (*p == '.') {
    ++p;
    const char* fraction = p;
    if (!significant) {
      while (*p == '0') ++p;
      if (*p >= '1' && *p <= '9') {
        significant = true;
        magnitude = -(p - fraction) - 1;
      }
    }
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (!significant) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long exponent = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

}  // namespace

std::string serialize(const Value& value) {
  // One allocation: room for the text is made first and the writers fill it in place.
  std::size_t escapes = 0;
  const std::size_t bound = textBound(value, escapes);
  std::string out(bound + escapes, '\0');
  char* const end = escapes == 0 ? write<false>(out.data(), value) : write<true>(out.data(), value);
  out.resize(static_cast<std::size_t>(end - out.data()));
  // Numbers are counted at their longest: a text of mostly numbers gives the rest back.
  if (out.capacity() > 2 * out.size() + 256) out.shrink_to_fit();
  return out;
}

const char* get_parse_result_description(ParseResult result) noexcept {
  switch (result) {
    case ParseResult::Ok: return "Ok";
    case ParseResult::ExpectedNull: return "Expected null";
    case ParseResult::ExpectedBoolean: return "Expected boolean";
    case ParseResult::InvalidUnicodeEscape: return "Invalid unicode escape";
    case ParseResult::InvalidEscape: return "Invalid escape sequence";
    case ParseResult::ExpectedQuote: return "Expected quote";
    case ParseResult::ExpectedDigit: return "Expected digit";
    case ParseResult::ExpectedFractionDigit: return "Expected fraction digit";
    case ParseResult::ExpectedExponentDigit: return "Expected exponent digit";
    case ParseResult::ExpectedArrayStart: return "Expected array start";
    case ParseResult::ExpectedCommaOrBracket: return "Expected comma or bracket";
    case ParseResult::ExpectedObjectStart: return "Expected object start";
    case ParseResult::ExpectedCommaOrBrace: return "Expected comma or brace";
    case ParseResult::ExpectedColon: return "Expected colon";
    case ParseResult::UnexpectedEnd: return "Unexpected end";
    case ParseResult::InvalidInteger: return "Invalid integer";
    case ParseResult::NestingTooDeep: return "Nesting too deep";
  }
  return "Unknown parse result";
}

namespace detail {

std::string get_utf8_string(std::string::const_iterator first, std::string::const_iterator last) {
  return std::string(first, last);
}

double string_to_double(const char* text) noexcept {
  const char* const end = text + std::strlen(text);
  double value = 0.0;
  const auto result = std::from_chars(text, end, value);
  if (result.ec == std::errc::result_out_of_range) {
    const bool negative = *text == '-';
    value = overflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) value = -value;
  } else if (result.ec != std::errc()) {
    value = 0.0;
  }
  return value;
}

std::string u16_to_u8(const char16_t* units, int count) {
  std::string out;
  if (count == 1) {
    appendUnit(out, units[0]);
  } else if (count == 2) {
    if (isHighSurrogate(units[0]) && isLowSurrogate(units[1])) {
      appendUtf8(out, 0x10000 + ((static_cast<std::uint32_t>(units[0]) - 0xD800) << 10) +
                          (static_cast<std::uint32_t>(units[1]) - 0xDC00));
    } else {
      appendUnit(out, units[0]);
      appendUnit(out, units[1]);
    }
  }
  return out;
}

}  // namespace detail

}  // namespace orvell::json
