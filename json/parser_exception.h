// The exception of parse_document: a result code with the failure position,
// formatted as
//
//   JSON ParserException (E0019): Unexpected end (Line 3, Column 7)
//   <tab><up to 80 bytes of the failing line before and after the position>
//   <tab><context_offset spaces>^
//
// It owns copies of its message and context and does not refer to the text afterwards.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>

#include "json/export.h"
#include "json/parse_result.h"

namespace orvell::json {

/// Thrown by parse_document: the ParseResult, where it happened (offset, line, column)
/// and the failing line around it, with what() formatted as shown in
/// json/parser_exception.h. Owns copies of everything; refers to no text.
class ORVELL_JSON_API ParserException : public std::runtime_error {
 public:
  /// The message of what() is format_message(begin, pos, end, result, message); the
  /// fields come from get_location_info(begin, pos, end). The positions are iterators into
  /// one text, the parser's cursor type; the formatting lives in parser_exception.cpp so
  /// that no includer pays for the string streams it uses.
  ParserException(std::string::const_iterator begin, std::string::const_iterator pos, std::string::const_iterator end,
                  ParseResult code, const std::string& message);
  ///@{
  /// Copyable and movable, as exceptions are.
  ParserException(const ParserException&) = default;
  ParserException(ParserException&&) = default;
  ParserException& operator=(const ParserException&) = default;
  ParserException& operator=(ParserException&&) = default;
  ///@}
  ~ParserException() override;

  /// (line, column, context, context_offset) of pos: line is 1 plus the line feeds before
  /// pos; column counts bytes from the line start (after the last line feed), from 1;
  /// context is the window of at most 80 bytes before and 80 after pos, cut at its first
  /// line feed, and context_offset the index of pos in it.
  static std::tuple<std::uint64_t, std::uint64_t, std::string, std::uint64_t> get_location_info(
      std::string::const_iterator begin, std::string::const_iterator pos, std::string::const_iterator end);

  /// The text of what(): "JSON ParserException (E<code, four digits>): <message> (Line
  /// <line>, Column <column>)", a line feed, a tab and the context, a line feed, a tab and
  /// a caret under the failure position.
  static std::string format_message(std::string::const_iterator begin, std::string::const_iterator pos,
                                    std::string::const_iterator end, ParseResult code, const std::string& message);

  ParseResult result;                ///< why the text was refused
  std::int64_t offset;               ///< pos - begin
  std::uint64_t line = 0;            ///< 1-based
  std::uint64_t column = 0;          ///< 1-based, in bytes
  std::uint64_t context_offset = 0;  ///< index of the failure position in context
  std::string context;               ///< the failing line around the failure position
};

}  // namespace orvell::json
