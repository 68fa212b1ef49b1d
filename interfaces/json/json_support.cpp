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
#include <utility>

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

// The high bit of each of the eight bytes in word that must be escaped: a byte below 0x20, a
// '"' or a '\\'. The borrows may also mark a byte above a true hit, never one without, so
// the result is zero exactly when no byte needs an escape.
constexpr std::uint64_t escapeBits(std::uint64_t word) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  const std::uint64_t quote = word ^ (ones * '"');
  const std::uint64_t backslash = word ^ (ones * '\\');
  const std::uint64_t hits =
      ((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
  return hits & highs;
}

template <typename Word>
Word load(const char* p) noexcept {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Copies the size bytes at p (one to two Words) to out as two Words, the second
// overlapping the first, and gives the two back.
template <typename Word>
std::pair<Word, Word> copyTwoWords(char* out, const char* p, std::size_t size) noexcept {
  const Word first = load<Word>(p);
  const Word second = load<Word>(p + size - sizeof(Word));
  std::memcpy(out, &first, sizeof first);
  std::memcpy(out + size - sizeof second, &second, sizeof second);
  return {first, second};
}

#if defined(__SSE2__)
// 0xFF in each of the sixteen bytes that must be escaped.
__m128i escapeBytes(__m128i bytes) noexcept {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  // max(byte, 0x1F) == 0x1F exactly for the bytes 0x00..0x1F (compared unsigned).
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                      _mm_cmpeq_epi8(_mm_max_epu8(bytes, control), control));
}
#endif

// Copies the size bytes at p to out and returns non-zero when one of them must be
// escaped. The copy and the check are one pass of words that read and write only the
// text's own bytes: a text of 4 to 16 bytes is two words, the second overlapping the
// first, and a longer one is a loop of sixteen (or eight) bytes whose last word overlaps
// the one before. A short text costs no call of memcpy and no loop.
inline std::uint64_t copyChecked(char* out, const char* p, std::size_t size) noexcept {
  if (size > 16) {
#if defined(__SSE2__)
    __m128i hits = _mm_setzero_si128();
    const std::size_t last = size - 16;
    for (std::size_t at = 0; at < last; at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), bytes);
      hits = _mm_or_si128(hits, escapeBytes(bytes));
    }
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + last), bytes);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(hits, escapeBytes(bytes))));
#else
    std::uint64_t hits = 0;
    const std::size_t last = size - 8;
    for (std::size_t at = 0; at < last; at += 8) {
      const std::uint64_t word = load<std::uint64_t>(p + at);
      std::memcpy(out + at, &word, sizeof word);
      hits |= escapeBits(word);
    }
    const std::uint64_t word = load<std::uint64_t>(p + last);
    std::memcpy(out + last, &word, sizeof word);
    return hits | escapeBits(word);
#endif
  }
  if (size >= 8) {
    const auto [first, second] = copyTwoWords<std::uint64_t>(out, p, size);
#if defined(__SSE2__)
    const __m128i both = _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first));
    return static_cast<unsigned>(_mm_movemask_epi8(escapeBytes(both)));
#else
    return escapeBits(first) | escapeBits(second);
#endif
  }
  if (size >= 4) {
    const auto [first, second] = copyTwoWords<std::uint32_t>(out, p, size);
    return escapeBits(first | (std::uint64_t{second} << 32));
  }
  if (size == 0) return 0;
  // One to three bytes: the first, the middle and the last cover them all.
  const std::size_t middle = size / 2;
  out[0] = p[0];
  out[middle] = p[middle];
  out[size - 1] = p[size - 1];
  return kEscape.growth[static_cast<unsigned char>(p[0])] | kEscape.growth[static_cast<unsigned char>(p[middle])] |
         kEscape.growth[static_cast<unsigned char>(p[size - 1])];
}

// Whether any byte of text must be escaped, eight bytes at a time: a short text is read
// as two overlapping halves, a long one's last word overlaps the one before.
bool anyEscape(const std::string& text) noexcept {
  const char* const p = text.data();
  const std::size_t size = text.size();
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
      if (escapeBits(load<std::uint64_t>(p + at)) != 0) return true;
    }
    return escapeBits(load<std::uint64_t>(p + size - 8)) != 0;
  }
  if (size >= 4)
    return escapeBits(load<std::uint32_t>(p) | (std::uint64_t{load<std::uint32_t>(p + size - 4)} << 32)) != 0;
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
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(escapeBytes(bytes));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p != end && kEscape.growth[static_cast<unsigned char>(*p)] == 0) ++p;
  return p;
}

// The length of the text of value, with its escapes, counting numbers at the longest text
// of their type.
std::size_t textBound(const Value& value) {
  switch (value.which()) {
    case 2: return 5;
    case 3:
    case 7: return 32;
    case 8:
    case 9: return 20;
    case 4: {
      const std::string& text = value.get<std::string>();
      return 2 + text.size() + escapeGrowth(text);
    }
    case 5: {
      const Array& array = value.get<Array>();
      std::size_t size = 2 + array.size();
      for (const Value& element : array) size += textBound(element);
      return size;
    }
    case 6: {
      const Object& object = value.get<Object>();
      std::size_t size = 2 + object.size() * 4;  // quotes, ':' and ','
      for (const auto& [key, member] : object) size += key.size() + escapeGrowth(key) + textBound(member);
      return size;
    }
    default: return 4;
  }
}

// The writers put the text at out and return its end, or nullptr when it does not fit
// before limit (what they wrote up to there is then of no use). The output position
// stays a local value, never a member that every byte written would store and load
// again.

// Whether count more bytes fit at out.
bool fits(const char* out, const char* limit, std::size_t count) noexcept {
  return static_cast<std::size_t>(limit - out) >= count;
}

char* writeBytes(char* out, const char* limit, const char* bytes, std::size_t count) noexcept {
  if (!fits(out, limit, count)) return nullptr;
  std::memcpy(out, bytes, count);
  return out + count;
}

char* writeByte(char* out, const char* limit, char byte) noexcept {
  if (out == limit) return nullptr;
  *out = byte;
  return out + 1;
}

template <typename Number>
char* writeNumber(char* out, char* limit, Number number) noexcept {
  if constexpr (std::is_floating_point_v<Number>) {
    if (!std::isfinite(number)) return writeBytes(out, limit, "null", 4);
  }
  // Shortest round-trip form for floating point (std::to_chars without a precision).
  const std::to_chars_result result = std::to_chars(out, limit, number);
  return result.ec == std::errc() ? result.ptr : nullptr;
}

// A string's text with its escapes, at out, which has room for it.
char* writeEscaped(char* out, const std::string& text) noexcept {
  *out++ = '"';
  const char* run = text.data();
  const char* const end = run + text.size();
  for (const char* p = findEscape(run, end); p != end; p = findEscape(run, end)) {
    const auto byte = static_cast<unsigned char>(*p);
    std::memcpy(out, run, static_cast<std::size_t>(p - run));
    out += p - run;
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
        const char escape[5] = {'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 15]};
        std::memcpy(out, escape, sizeof escape);
        out += sizeof escape;
      }
    }
  }
  std::memcpy(out, run, static_cast<std::size_t>(end - run));
  out += end - run;
  *out++ = '"';
  return out;
}

// Most strings need no escape: they are copied and checked in one pass, and only one
// that turns out to need an escape is written again, escaped, in the same place.
char* writeString(char* out, const char* limit, const std::string& text) noexcept {
  const std::size_t size = text.size();
  if (!fits(out, limit, size + 2)) return nullptr;
  *out = '"';
  if (copyChecked(out + 1, text.data(), size) != 0) [[unlikely]] {
    if (!fits(out, limit, size + 2 + escapeGrowth(text))) return nullptr;
    return writeEscaped(out, text);
  }
  out[size + 1] = '"';
  return out + size + 2;
}

char* write(char* out, char* limit, const Value& value) {
  switch (value.which()) {
    case 2: return value.get<bool>() ? writeBytes(out, limit, "true", 4) : writeBytes(out, limit, "false", 5);
    case 3: return writeNumber(out, limit, value.get<double>());
    case 4: return writeString(out, limit, value.get<std::string>());
    case 5: {
      out = writeByte(out, limit, '[');
      bool first = true;
      for (const Value& element : value.get<Array>()) {
        if (out != nullptr && !first) out = writeByte(out, limit, ',');
        first = false;
        if (out == nullptr) return nullptr;
        out = write(out, limit, element);
      }
      return out == nullptr ? nullptr : writeByte(out, limit, ']');
    }
    case 6: {
      out = writeByte(out, limit, '{');
      bool first = true;
      for (const auto& [key, member] : value.get<Object>()) {
        if (out != nullptr && !first) out = writeByte(out, limit, ',');
        first = false;
        if (out != nullptr) out = writeString(out, limit, key);
        if (out != nullptr) out = writeByte(out, limit, ':');
        if (out == nullptr) return nullptr;
        // A string member, the common case, without a call.
        out = member.which() == Value::index_of<std::string> ? writeString(out, limit, member.get<std::string>())
                                                             : write(out, limit, member);
      }
      return out == nullptr ? nullptr : writeByte(out, limit, '}');
    }
    case 7: return writeNumber(out, limit, value.get<float>());
    case 8: return writeNumber(out, limit, value.get<long>());
    case 9: return writeNumber(out, limit, value.get<unsigned long>());
    default: return writeBytes(out, limit, "null", 4);  // Undefined and Null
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
  // A short text (a routing document, most messages) is written in one pass into a buffer
  // on the stack and copied into its string: one allocation of its exact size, and one
  // walk of the value.
  constexpr std::size_t kShortText = 1024;
  char buffer[kShortText];
  if (const char* end = write(buffer, buffer + kShortText, value); end != nullptr) {
    return std::string(static_cast<const char*>(buffer), end);
  }
  // A longer one is sized first (numbers at their longest text), so that it is written
  // into its string's one allocation.
  std::string out(textBound(value), '\0');
  const char* const end = write(out.data(), out.data() + out.size(), value);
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
