// Typed integer arrays: the readers behind a "zqdata" member. The "zqtype" /
// "zqdata" bookkeeping of each object lives in Reader::object and its member helpers (parser.cpp).
//
// Element texts are converted straight from the text (no copy): fewer than 19 digits
// (signed) or 20 digits (unsigned) are exact, longer runs accumulate with saturation.
#include "json/typed_array.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "json/detail/reader.h"

namespace orvell::json {

namespace {

// integerKind sorts a type name into one of these; typedData then picks the matching integerArray
// form, and is_integer_type_name only asks for anything but None. The bit width is dropped here,
// so no later step can hold an element to it.
enum class IntegerKind { None, Signed, Unsigned };

IntegerKind integerKind(std::string_view name) noexcept {
  if (name == "int8" || name == "int16" || name == "int32" || name == "int64") {
    return IntegerKind::Signed;
  }
  if (name == "uint8" || name == "uint16" || name == "uint32" || name == "uint64") {
    return IntegerKind::Unsigned;
  }
  return IntegerKind::None;
}

// The decimal value of [first, last) (ASCII digits), clamped to at most limit.
std::uint64_t saturatingDecimal(const char* first, const char* last, std::uint64_t limit) noexcept {
  std::uint64_t value = 0;
  for (; first != last; ++first) {
    const auto digit = static_cast<std::uint64_t>(*first - '0');
    // Tested before the multiplication because value * 10 + digit could wrap. With limit
    // 9223372036854775807 and value 922337203685477580, a 7 gives (limit - 7) / 10 =
    // 922337203685477580 and is taken, while an 8 gives 922337203685477579 and returns limit.
    // limit must be at least 9, or limit - digit would itself wrap.
    if (value > (limit - digit) / 10) return limit;
    value = value * 10 + digit;
  }
  return value;
}

// Has no overflow test: the caller must keep the run to 19 digits, whose largest value,
// 9999999999999999999, is below 2^64. An empty run gives 0.
std::uint64_t exactDecimal(const char* first, const char* last) noexcept {
  std::uint64_t value = 0;
  for (; first != last; ++first) value = value * 10 + static_cast<std::uint64_t>(*first - '0');
  return value;
}

long toSigned(bool negative, const char* first, const char* last) noexcept {
  constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;  // |-2^63|
  // 18 digits reach at most 999999999999999999, below 2^63, so neither the cast nor the negation
  // can overflow. A 19-digit run may pass the limit and takes the saturating path.
  if (last - first < 19) {
    const auto magnitude = static_cast<long>(exactDecimal(first, last));
    return negative ? -magnitude : magnitude;
  }
  if (negative) {
    // The negative side reaches one further than the positive: -9223372036854775809 clamps to
    // 2^63, and 0 - 2^63 is again 2^63, which as a signed long is the minimum.
    const std::uint64_t magnitude = saturatingDecimal(first, last, kMaxMagnitude);
    // 0 - magnitude in unsigned arithmetic is the two's complement of -magnitude.
    return static_cast<long>(0 - magnitude);
  }
  return static_cast<long>(saturatingDecimal(first, last, kMaxMagnitude - 1));
}

unsigned long toUnsigned(bool negative, const char* first, const char* last) noexcept {
  if (negative) return 0;
  if (last - first < 20) return exactDecimal(first, last);
  return saturatingDecimal(first, last, std::numeric_limits<std::uint64_t>::max());
}

// These bytes only choose the error: 1.5 gives InvalidInteger, while 1x gives
// ExpectedCommaOrBracket.
bool endsInteger(char c) noexcept { return c == '"' || c == '.' || c == 'E' || c == 'e' || c == '{'; }

}  // namespace

namespace internal {

// Elements are appended to out, which is not cleared first, and a failure leaves those already
// read in it; typedData shields its caller from that with a local Array.
template <bool Signed>
ParseResult Reader::integerArray(Array& out, const char*& p) {
  if (p == end_) return ParseResult::UnexpectedEnd;
  if (*p != '[') return ParseResult::ExpectedArrayStart;
  if (depth_ >= max_nesting_depth) return ParseResult::NestingTooDeep;
  const Level level(depth_);
  ++p;
  skipWhitespace(p);
  if (p == end_) return ParseResult::UnexpectedEnd;
  if (*p == ']') {
    ++p;
    return ParseResult::Ok;
  }
  for (;;) {
    // p is not at end_ here: the checks before the loop and after a comma see to that. The ']' of
    // [1,] reaches the digit test and gives InvalidInteger.
    const bool negative = *p == '-';
    if (negative && ++p == end_) return ParseResult::UnexpectedEnd;
    const char* const digits = p;
    if (*p == '0') {
      ++p;  // a complete digit run by itself
    } else if (!isDigit(*p)) {
      return ParseResult::InvalidInteger;
    } else {
      while (p != end_ && isDigit(*p)) ++p;
    }
    // Tested before the append, so 1.5 adds no element. The second test below meets the same bytes
    // after whitespace, as in 1 .5, when the 1 is already in out.
    if (p != end_ && endsInteger(*p)) return ParseResult::InvalidInteger;
    if constexpr (Signed) {
      out.emplace_back(toSigned(negative, digits, p));
    } else {
      out.emplace_back(toUnsigned(negative, digits, p));
    }
    skipWhitespace(p);
    if (p == end_) return ParseResult::UnexpectedEnd;
    if (endsInteger(*p)) return ParseResult::InvalidInteger;
    if (*p == ',') {
      ++p;
      skipWhitespace(p);
      if (p == end_) return ParseResult::UnexpectedEnd;
    } else if (*p == ']') {
      ++p;
      return ParseResult::Ok;
    } else {
      return ParseResult::ExpectedCommaOrBracket;
    }
  }
}

// The template's body is in this source file only, so both forms are instantiated here for callers
// in other translation units to link against.
template ParseResult Reader::integerArray<true>(Array&, const char*&);
template ParseResult Reader::integerArray<false>(Array&, const char*&);

ParseResult Reader::typedData(const std::string& typeName, Value& out, const char*& p) {
  if (typeName.empty()) {
    // Reading into a local leaves out untouched on failure. The local hides the member function of
    // the same name, hence this-> in the call.
    Value value;
    const ParseResult result = this->value(value, p);
    if (result == ParseResult::Ok) out = std::move(value);
    return result;
  }
  const IntegerKind kind = integerKind(typeName);
  if (kind == IntegerKind::None) return ParseResult::UnexpectedEnd;
  Array elements;
  const ParseResult result =
      kind == IntegerKind::Signed ? integerArray<true>(elements, p) : integerArray<false>(elements, p);
  if (result == ParseResult::Ok) out = Value(std::move(elements));
  return result;
}

}  // namespace internal

using internal::Reader;
using internal::readInto;

namespace {

template <bool Signed>
ParseResult parseIntegerArray(Array& out, Iterator& cursor, Iterator end, bool allowComments) {
  return readInto(out, cursor, end, allowComments, [](Reader& reader, Array& elements, const char*& p) {
    return reader.integerArray<Signed>(elements, p);
  });
}

}  // namespace

bool is_integer_type_name(const std::string& name) noexcept { return integerKind(name) != IntegerKind::None; }

ParseResult parse_typed_data(const std::string& type_name, Value& out, Iterator& cursor, Iterator end,
                             bool allow_comments) {
  return readInto(out, cursor, end, allow_comments, [&type_name](Reader& reader, Value& value, const char*& p) {
    return reader.typedData(type_name, value, p);
  });
}

ParseResult parse_int64_array(Array& out, Iterator& cursor, Iterator end, bool allow_comments) {
  return parseIntegerArray<true>(out, cursor, end, allow_comments);
}

ParseResult parse_uint64_array(Array& out, Iterator& cursor, Iterator end, bool allow_comments) {
  return parseIntegerArray<false>(out, cursor, end, allow_comments);
}

}  // namespace orvell::json
