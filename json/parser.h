// The JSON reader: recursive descent over a pair of std::string const
// iterators. Every reading function returns a ParseResult (json/parse_result.h) and
// leaves the cursor just after what it read, or at the failure position; on failure the
// output is unchanged (outputs are filled from locals only on success).
//
// The grammar is RFC 8259 with these differences: a document is one object with nothing
// before its '{' or after its '}'; white space also includes vertical tab and form feed;
// strings take raw control bytes and any bytes without UTF-8 validation; numbers take
// leading zeros ('007' is 7) and are always doubles; true, false and null need no
// delimiter after them; a repeated member name keeps the first member; members named
// "zqdata" and "zqtype" make typed integer arrays (json/typed_array.h); with
// allow_comments, /* */ and // comments count as white space.
//
// Nesting limit (a deep document must not exhaust the stack): arrays and objects nest at most max_nesting_depth levels
// (the document's object is level 1). Opening one more fails with NestingTooDeep, the cursor on that '[' or '{' - also
// where parse_value's furthest-cursor rule would report ExpectedQuote. Typed integer arrays count as a level too.
//
// No shared state: calls on different texts and outputs may run concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "json/export.h"
#include "json/parse_result.h"
#include "json/parser_exception.h"
#include "json/value.h"

namespace orvell::json {

/// The cursor type of every reading function.
using Iterator = std::string::const_iterator;

/// Deep enough for any real document, shallow enough that the recursion fits a small
/// thread stack (the tests run it on 256 KiB).
inline constexpr std::size_t max_nesting_depth = 256;

/// Reads the whole text as one object (comments off, nothing skipped before the '{').
/// Throws ParserException with the code and its get_parse_result_description on failure,
/// and with Ok and "Parse incomplete" when anything follows the closing '}'.
ORVELL_JSON_API void parse_document(const std::string& text, Object& out);

/// An object from its '{' at the cursor to its '}'; replaces out on success.
/// ExpectedObjectStart when the cursor is on another byte.
ORVELL_JSON_API ParseResult parse_object(Object& out, Iterator& cursor, Iterator end, bool allow_comments);
/// An array from its '[' at the cursor to its ']'; replaces out on success.
/// ExpectedArrayStart when the cursor is on another byte.
ORVELL_JSON_API ParseResult parse_array(Array& out, Iterator& cursor, Iterator end, bool allow_comments);
/// A string, number (always a double), object, array, true, false or null. A value that
/// starts none of these fails with ExpectedQuote at its first byte.
ORVELL_JSON_API ParseResult parse_value(Value& out, Iterator& cursor, Iterator end, bool allow_comments);
/// A string from its opening '"' at the cursor to its closing one, escapes decoded;
/// replaces out on success. ExpectedQuote when the cursor is on another byte.
ORVELL_JSON_API ParseResult parse_string(std::string& out, Iterator& cursor, Iterator end);
/// Four hexadecimal digits into unit (cleared first; on InvalidUnicodeEscape the cursor is
/// on the offending byte and unit holds the digits before it).
ORVELL_JSON_API ParseResult parse_hex4(std::uint16_t& unit, Iterator& cursor, Iterator end);
/// The word, without looking at the byte after it; mismatch is the code for other bytes
/// (UnexpectedEnd when the text ends on a prefix of the word).
ORVELL_JSON_API ParseResult parse_literal(const char* word, std::size_t length, Iterator& cursor, Iterator end,
                                          ParseResult mismatch);
/// Space, tab, line feed, vertical tab, form feed and carriage return; with allow_comments
/// also /* ... */ and // ... line feed (an unterminated comment runs to the end).
ORVELL_JSON_API void skip_whitespace(Iterator& cursor, Iterator end, bool allow_comments);

}  // namespace orvell::json
