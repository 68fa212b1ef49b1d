// Typed integer arrays. Inside every object it reads, the parser treats an
// object with a member "zqtype" naming an integer type and a member "zqdata" holding an
// array of decimal integers specially: the array's elements become signed (alternative 8,
// long) or unsigned (alternative 9, unsigned long) 64-bit Values instead of doubles.
// Members may come in either order; when "zqdata" comes first it is read again once the
// type name is known. The width in the name is not enforced ("int8" reads 300); values
// beyond the 64-bit range saturate; unsigned arrays read any negative element as 0.
//
// Strict typed extraction, the other half of typed reading, is Value::get<T>() (json/value.h).
#pragma once

#include <string>

#include "json/export.h"
#include "json/parser.h"

namespace orvell::json {

/// True for exactly "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64".
ORVELL_JSON_API bool is_integer_type_name(const std::string& name) noexcept;

/// An empty type_name reads any value with parse_value; a signed name an int64 array, an
/// unsigned name a uint64 array; any other name gives UnexpectedEnd without reading.
ORVELL_JSON_API ParseResult parse_typed_data(const std::string& type_name, Value& out, Iterator& cursor, Iterator end,
                                             bool allow_comments);

///@{
/// '[' decimal integers separated by ',' ']'. InvalidInteger for an element that is no
/// decimal integer, ExpectedCommaOrBracket for other bytes after an element (a digit after
/// a leading '0' included), UnexpectedEnd for a text that ends inside the array.
/// The elements become long (int64) or unsigned long (uint64) Values; beyond the 64-bit
/// range they saturate, and the unsigned form reads a negative element as 0.
ORVELL_JSON_API ParseResult parse_int64_array(Array& out, Iterator& cursor, Iterator end, bool allow_comments);
ORVELL_JSON_API ParseResult parse_uint64_array(Array& out, Iterator& cursor, Iterator end, bool allow_comments);
///@}

}  // namespace orvell::json
