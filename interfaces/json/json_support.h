// STAND-IN for the compiled half of the service's in-house JSON library (orvell::json),
// which another team owns. It declares only what this library calls of it: the text
// writer, the result descriptions, the number and UTF-16 conversions, the range copy
// and the kind names. A deployment links the real library instead.
//
// The value model (json/value.h) and the reader (json/parser.h) are the header half that
// this repository contains; this file needs only their forward declarations.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "interfaces/standins_export.h"

namespace orvell::json {

// The reader's result codes (json/parse_result.h); declared here, not included, so that
// this library's headers need nothing of the units built on top of it.
enum class ParseResult : int;

struct Undefined;
struct Null;
class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>;

// The text form of a Value: compact (no white space at all, so an Object's text begins
// with '{' and ends with '}'), members in map order, strings escaped so that
// parse_document reads them back byte for byte ('"', '\\' and every byte below 0x20 are
// escaped; all other bytes, UTF-8 or not, are copied), doubles in the shortest text that
// reads back to the same double, the 64-bit integer alternatives as plain integers.
// JSON has no text for Undefined or for a non-finite number: both are written as null.
ORVELL_STANDINS_API std::string serialize(const Value& value);

// A short text, distinct per code, NUL-terminated and never null. Unknown codes give
// "Unknown parse result".
ORVELL_STANDINS_API const char* get_parse_result_description(ParseResult result) noexcept;

// The name of each alternative of Value, used in "invalid conversion: " messages.
template <typename T>
struct traits;
template <>
struct ORVELL_STANDINS_API traits<Undefined> {
  static const char* const name;
};
template <>
struct ORVELL_STANDINS_API traits<Null> {
  static const char* const name;
};
template <>
struct ORVELL_STANDINS_API traits<bool> {
  static const char* const name;
};
template <>
struct ORVELL_STANDINS_API traits<double> {
  static const char* const name;
};
template <>
struct ORVELL_STANDINS_API traits<std::string> {
  static const char* const name;
};
template <>
struct ORVELL_STANDINS_API traits<Array> {
  static const char* const name;
};
template <>
struct ORVELL_STANDINS_API traits<Object> {
  static const char* const name;
};
template <>
struct ORVELL_STANDINS_API traits<float> {
  static const char* const name;
};
template <>
struct ORVELL_STANDINS_API traits<long> {
  static const char* const name;
};
template <>
struct ORVELL_STANDINS_API traits<unsigned long> {
  static const char* const name;
};

namespace detail {

// The bytes of [first, last) as a string.
ORVELL_STANDINS_API std::string get_utf8_string(std::string::const_iterator first, std::string::const_iterator last);

// The nearest double of a JSON number text (NUL-terminated, in the reader's number grammar; leading
// zeros allowed). Locale-independent (std::from_chars). A magnitude too large for a
// double gives +/-infinity, one too small gives +/-0. Text that is no number gives 0.
ORVELL_STANDINS_API double string_to_double(const char* text) noexcept;

// The UTF-8 bytes of one UTF-16 unit (count 1) or of a surrogate pair (count 2).
// Replacement policy: a surrogate that is not part of a valid pair becomes U+FFFD
// (bytes EF BF BD). With count 2 and a first unit that is not a high surrogate or a
// second unit that is not a low surrogate, each unit is converted on its own, so
// "\uD800\u0041" gives U+FFFD followed by 'A'. Any other count gives an empty string.
ORVELL_STANDINS_API std::string u16_to_u8(const char16_t* units, int count);

}  // namespace detail

}  // namespace orvell::json
