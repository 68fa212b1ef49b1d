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

// 1 for the bytes that a string's text must escape: '"', '\\' and 0x00..0x1F.
struct EscapeTable {
  bool escape[256] = {};
  constexpr EscapeTable() {
    for (int i = 0; i < 0x20; ++i) escape[i] = true;
    escape[static_cast<unsigned char>('"')] = true;
    escape[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr EscapeTable kEscape;

void writeString(std::string& out, const std::string& text) {
  out.push_back('"');
  const char* run = text.data();
  const char* const end = run + text.size();
  for (const char* p = run; p != end; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (!kEscape.escape[byte]) continue;
    out.append(run, p);
    run = p + 1;
    switch (byte) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\f': out.append("\\f", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\r': out.append("\\r", 2); break;
      case '\t': out.append("\\t", 2); break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 15]};
        out.append(escaped, 6);
      }
    }
  }
  out.append(run, end);
  out.push_back('"');
}

template <typename Number>
void writeNumber(std::string& out, Number number) {
  if constexpr (std::is_floating_point_v<Number>) {
    if (!std::isfinite(number)) {
      out.append("null", 4);
      return;
    }
  }
  char buffer[64];
  // Shortest round-trip form for floating point (std::to_chars without a precision).
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

void write(std::string& out, const Value& value);

struct Writer : boost::static_visitor<void> {
  std::string& out;
  explicit Writer(std::string& o) : out(o) {}
  void operator()(const Undefined&) const { out.append("null", 4); }
  void operator()(const Null&) const { out.append("null", 4); }
  void operator()(bool b) const { b ? out.append("true", 4) : out.append("false", 5); }
  void operator()(double d) const { writeNumber(out, d); }
  void operator()(float f) const { writeNumber(out, f); }
  void operator()(long l) const { writeNumber(out, l); }
  void operator()(unsigned long u) const { writeNumber(out, u); }
  void operator()(const std::string& s) const { writeString(out, s); }
  void operator()(const Array& array) const {
    out.push_back('[');
    bool first = true;
    for (const Value& element : array) {
      if (!first) out.push_back(',');
      first = false;
      write(out, element);
    }
    out.push_back(']');
  }
  void operator()(const Object& object) const {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : object) {
      if (!first) out.push_back(',');
      first = false;
      writeString(out, key);
      out.push_back(':');
      write(out, member);
    }
    out.push_back('}');
  }
};

void write(std::string& out, const Value& value) {
  boost::apply_visitor(Writer(out), value.variant());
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

void appendUnit(std::string& out, char16_t unit) {
  appendUtf8(out, isSurrogate(unit) ? kReplacement : unit);
}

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
  std::string out;
  out.reserve(64);
  write(out, value);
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
