// The exception of parse_document: a result code with the failure position,
// formatted as
//
//   JSON ParserException (E0019): Unexpected end (Line 3, Column 7)
//   <tab><up to 80 bytes of the failing line before and after the position>
//   <tab><context_offset spaces>^
//
// It owns copies of its message and context and does not refer to the text afterwards.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>

#include "json/parse_result.h"
#include "serialization/export.h"

namespace orvell::json {

/// Thrown by parse_document: the ParseResult, where it happened (offset, line, column)
/// and the failing line around it, with what() formatted as shown in
/// json/parser_exception.h. Owns copies of everything; refers to no text.
class ORVELL_SERIALIZATION_API ParserException : public std::runtime_error {
 public:
  /// The message of what() is format_message(begin, pos, end, result, message); the
  /// fields come from get_location_info(begin, pos, end). It is a random-access iterator
  /// (the parser uses std::string::const_iterator).
  template <typename It>
  ParserException(const It& begin, const It& pos, const It& end, ParseResult code,
                  const std::string& message)
      : std::runtime_error(format_message(begin, pos, end, code, message)),
        result(code),
        offset(static_cast<std::int64_t>(pos - begin)) {
    std::tie(line, column, context, context_offset) = get_location_info(begin, pos, end);
  }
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
  template <typename It>
  static std::tuple<std::uint64_t, std::uint64_t, std::string, std::uint64_t> get_location_info(
      const It& begin, const It& pos, const It& end) {
    const auto line = 1 + static_cast<std::uint64_t>(std::count(begin, pos, '\n'));
    It lineStart = begin;
    for (It it = pos; it != begin;) {
      --it;
      if (*it == '\n') {
        lineStart = std::next(it);
        break;
      }
    }
    const auto column = static_cast<std::uint64_t>(pos - lineStart) + 1;
    const std::uint64_t before = std::min<std::uint64_t>(column - 1, 80);
    const std::uint64_t after = std::min<std::uint64_t>(static_cast<std::uint64_t>(end - pos), 80);
    const It windowBegin = pos - static_cast<std::ptrdiff_t>(before);
    const It windowEnd = pos + static_cast<std::ptrdiff_t>(after);
    const It cut = std::find(windowBegin, windowEnd, '\n');
    return {line, column, std::string(windowBegin, cut), before};
  }

  /// The text of what(): "JSON ParserException (E<code, four digits>): <message> (Line
  /// <line>, Column <column>)", a line feed, a tab and the context, a line feed, a tab and
  /// a caret under the failure position.
  template <typename It>
  static std::string format_message(const It& begin, const It& pos, const It& end,
                                    ParseResult code, const std::string& message) {
    const auto [line, column, context, contextOffset] = get_location_info(begin, pos, end);
    std::ostringstream text;
    text << "JSON ParserException (E" << std::setw(4) << std::setfill('0') << std::right
         << static_cast<int>(code) << "): " << message << " (Line " << line << ", Column "
         << column << ")\n";
    text << '\t' << context << '\n';
    text << '\t' << std::string(contextOffset, ' ') << '^';
    return text.str();
  }

  ParseResult result;                ///< why the text was refused
  std::int64_t offset;               ///< pos - begin
  std::uint64_t line = 0;            ///< 1-based
  std::uint64_t column = 0;          ///< 1-based, in bytes
  std::uint64_t context_offset = 0;  ///< index of the failure position in context
  std::string context;               ///< the failing line around the failure position
};

}  // namespace orvell::json
