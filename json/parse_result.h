// The result codes of the JSON reader, in one place. Every reading function
// returns one of these and leaves its cursor at the end of what it read (Ok) or at the
// failure position (any other code). The description texts come from the JSON library's
// compiled half, orvell::json::get_parse_result_description (interfaces/json/).
#pragma once

namespace orvell::json {

/// The outcome of a reading function.
/// The numbers are part of the contract (they show in ParserException messages as
/// E0000..E0021); 3, 4, 7, 9 and 10 are not produced by this reader.
enum class ParseResult : int {
  Ok = 0,                       ///< success; also carried by the "Parse incomplete" failure
  ExpectedNull = 1,             ///< the word null does not match
  ExpectedBoolean = 2,          ///< neither true nor false matches
  InvalidUnicodeEscape = 5,     ///< `\u` without four hex digits, or a lone high surrogate
  InvalidEscape = 6,            ///< a backslash followed by a byte that starts no escape
  ExpectedQuote = 8,            ///< a string, member name or value expected, no '"'
  ExpectedDigit = 11,           ///< no digit after a number's '-'
  ExpectedFractionDigit = 12,   ///< no digit after a number's '.'
  ExpectedExponentDigit = 13,   ///< no digit in a number's exponent
  ExpectedArrayStart = 14,      ///< '[' expected (typed integer arrays)
  ExpectedCommaOrBracket = 15,  ///< ',' or ']' expected after an array element
  ExpectedObjectStart = 16,     ///< '{' expected (the document's first byte)
  ExpectedCommaOrBrace = 17,    ///< ',' or '}' expected after an object member
  ExpectedColon = 18,           ///< ':' expected after a member name
  UnexpectedEnd = 19,           ///< the text ended where more was needed
  InvalidInteger = 20,          ///< an element of a typed integer array is no integer
  /// Guards the stack against hostile input: an array or object opened deeper than
  /// max_nesting_depth (json/parser.h); the cursor stands on its '[' or '{'.
  NestingTooDeep = 21,
};

}  // namespace orvell::json
