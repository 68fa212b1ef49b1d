// The positioned message of ParserException: where the failure is (line, column, the
// surrounding bytes) and the text that what() returns.
#include "json/parser_exception.h"

#include <algorithm>
#include <cstddef>
#include <iomanip>
#include <iterator>
#include <sstream>

namespace orvell::json {

ParserException::ParserException(std::string::const_iterator begin, std::string::const_iterator pos,
                                 std::string::const_iterator end, ParseResult code, const std::string& message)
    : std::runtime_error(format_message(begin, pos, end, code, message)),
      result(code),
      offset(static_cast<std::int64_t>(pos - begin)) {
  // The base class needs its message before the fields exist, so format_message has already
  // computed the same location once; this second call fills the fields, in the tuple's order.
  std::tie(line, column, context, context_offset) = get_location_info(begin, pos, end);
}

std::tuple<std::uint64_t, std::uint64_t, std::string, std::uint64_t> ParserException::get_location_info(
    std::string::const_iterator begin, std::string::const_iterator pos, std::string::const_iterator end) {
  using It = std::string::const_iterator;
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
  // Limited by column - 1, the window cannot reach into the previous line; at column 101 it starts
  // 80 bytes back.
  const std::uint64_t before = std::min<std::uint64_t>(column - 1, 80);
  const std::uint64_t after = std::min<std::uint64_t>(static_cast<std::uint64_t>(end - pos), 80);
  const It windowBegin = pos - static_cast<std::ptrdiff_t>(before);
  const It windowEnd = pos + static_cast<std::ptrdiff_t>(after);
  // No line feed lies between windowBegin and pos, so cut is never before pos and the returned
  // offset stays within the context or at its end.
  const It cut = std::find(windowBegin, windowEnd, '\n');
  return {line, column, std::string(windowBegin, cut), before};
}

std::string ParserException::format_message(std::string::const_iterator begin, std::string::const_iterator pos,
                                            std::string::const_iterator end, ParseResult code,
                                            const std::string& message) {
  const auto [line, column, context, contextOffset] = get_location_info(begin, pos, end);
  std::ostringstream text;
  // setw covers only the code (19 prints as 0019); line and column print unpadded.
  text << "JSON ParserException (E" << std::setw(4) << std::setfill('0') << std::right << static_cast<int>(code)
       << "): " << message << " (Line " << line << ", Column " << column << ")\n";
  text << '\t' << context << '\n';
  // The same leading tab as the context line keeps the caret aligned.
  text << '\t' << std::string(contextOffset, ' ') << '^';
  return text.str();
}

}  // namespace orvell::json
