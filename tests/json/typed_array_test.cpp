// Includes its own header first to prove that it is self-contained.
#include "json/typed_array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/json/json_test_util.h"

namespace orvell::json {
namespace {

using test::dump;

// One row of the table that drives the whole-document test. The text goes through parse_document,
// and the expected result decides which other field is read: an Ok row is compared by its dump and
// its offset is ignored, while a failing row is compared by offset and its value is ignored. That
// is why Ok rows carry offset 0 and failing rows an empty dump.
struct TypedCase {
  std::string text;
  ParseResult result;  // of parse_document
  // Counted in bytes from the start of the text, beginning at 0. When the text just stops, the
  // offset equals its length: with '[' at 27 and a single digit at 28 as the last character, the
  // expected offset is 29.
  long offset;         // failure offset
  // A letter before each number shows the kind it was stored as: d for a plain JSON double, i for
  // a signed and u for an unsigned integer. A row can therefore tell 1 read as typed data from 1
  // read as plain JSON. Members appear in key order, not in text order, so x and y come before
  // zqdata.
  std::string value;   // dump on success
};

// Twenty nines exceed both 9223372036854775807 and 18446744073709551615, so the same digits
// overflow the signed and the unsigned reader. The table below concatenates this string while it
// is being built, so it has to stay defined above the table: objects in one source file are
// initialized in order of definition.
const std::string kNines20 = "99999999999999999999";

// To work out a failing offset, find the first character that cannot continue the element. For
// [1.5] with '[' at 27, the digit is at 28 and the '.' at 29, giving InvalidInteger at 29. For
// [007] the first 0 is already a whole element, so the second 0 at 29 is reported as a missing
// comma or bracket instead. The limit rows sit on both sides of each edge: 9223372036854775807 is
// kept, and 9223372036854775808 is clamped to it. Changing any text before the data shifts every
// offset in that row.
const std::vector<TypedCase> kTypedCases = {
    {"{\"zqtype\":\"int32\",\"zqdata\":[1,-2,3]}", ParseResult::Ok, 0, "{\"zqdata\":[i1,i-2,i3],\"zqtype\":\"int32\"}"},
    // The data before the type name is read again once the name is known.
    {"{\"zqdata\":[1,2],\"zqtype\":\"uint16\"}", ParseResult::Ok, 0, "{\"zqdata\":[u1,u2],\"zqtype\":\"uint16\"}"},
    {"{\"zqdata\":[1],\"x\":0,\"zqtype\":\"int64\",\"y\":1}", ParseResult::Ok, 0,
     "{\"x\":d0,\"y\":d1,\"zqdata\":[i1],\"zqtype\":\"int64\"}"},
    {"{\"zqtype\":\"int8\",\"zqdata\":[]}", ParseResult::Ok, 0, "{\"zqdata\":[],\"zqtype\":\"int8\"}"},
    {"{\"zqtype\":\"int8\",\"zqdata\":[ 1 , 2 ]}", ParseResult::Ok, 0, "{\"zqdata\":[i1,i2],\"zqtype\":\"int8\"}"},
    // Not one of the eight names: plain JSON.
    {"{\"zqtype\":\"double\",\"zqdata\":[1.5]}", ParseResult::Ok, 0, "{\"zqdata\":[d1.5],\"zqtype\":\"double\"}"},
    {"{\"zqtype\":5,\"zqdata\":[1]}", ParseResult::Ok, 0, "{\"zqdata\":[d1],\"zqtype\":d5}"},
    {"{\"zqdata\":[1],\"zqtype\":[\"int8\"]}", ParseResult::Ok, 0, "{\"zqdata\":[d1],\"zqtype\":[\"int8\"]}"},
    {"{\"zqtype\":\"INT32\",\"zqdata\":[1]}", ParseResult::Ok, 0, "{\"zqdata\":[d1],\"zqtype\":\"INT32\"}"},
    {"{\"zqtype\":\" int32\",\"zqdata\":[1]}", ParseResult::Ok, 0, "{\"zqdata\":[d1],\"zqtype\":\" int32\"}"},
    {"{\"zqtype\":\"\",\"zqdata\":{\"a\":1}}", ParseResult::Ok, 0, "{\"zqdata\":{\"a\":d1},\"zqtype\":\"\"}"},
    {"{\"zqdata\":7}", ParseResult::Ok, 0, "{\"zqdata\":d7}"},
    // Widths are not enforced; values saturate at the 64-bit limits.
    {"{\"zqtype\":\"int8\",\"zqdata\":[300]}", ParseResult::Ok, 0, "{\"zqdata\":[i300],\"zqtype\":\"int8\"}"},
    {"{\"zqtype\":\"uint32\",\"zqdata\":[-5,-0,0]}", ParseResult::Ok, 0,
     "{\"zqdata\":[u0,u0,u0],\"zqtype\":\"uint32\"}"},
    {"{\"zqtype\":\"int64\",\"zqdata\":[" + kNines20 + ",-" + kNines20 + "]}", ParseResult::Ok, 0,
     "{\"zqdata\":[i9223372036854775807,i-9223372036854775808],\"zqtype\":\"int64\"}"},
    {"{\"zqtype\":\"uint64\",\"zqdata\":[" + kNines20 + "]}", ParseResult::Ok, 0,
     "{\"zqdata\":[u18446744073709551615],\"zqtype\":\"uint64\"}"},
    {"{\"zqtype\":\"int64\",\"zqdata\":[-9223372036854775808,9223372036854775807,"
     "9223372036854775808,-9223372036854775809,123456789012345678,-0]}",
     ParseResult::Ok, 0,
     "{\"zqdata\":[i-9223372036854775808,i9223372036854775807,i9223372036854775807,"
     "i-9223372036854775808,i123456789012345678,i0],\"zqtype\":\"int64\"}"},
    {"{\"zqtype\":\"uint64\",\"zqdata\":[18446744073709551615,18446744073709551616,"
     "1844674407370955161,9223372036854775808]}",
     ParseResult::Ok, 0,
     "{\"zqdata\":[u18446744073709551615,u18446744073709551615,u1844674407370955161,"
     "u9223372036854775808],\"zqtype\":\"uint64\"}"},
    // Element failures; '[' of the data is at offset 27 in these texts.
    {"{\"zqtype\":\"int32\",\"zqdata\":5}", ParseResult::ExpectedArrayStart, 27, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[1.5]}", ParseResult::InvalidInteger, 29, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[1e3]}", ParseResult::InvalidInteger, 29, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[1E3]}", ParseResult::InvalidInteger, 29, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[007]}", ParseResult::ExpectedCommaOrBracket, 29, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[1, ]}", ParseResult::InvalidInteger, 31, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[\"1\"]}", ParseResult::InvalidInteger, 28, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[1\"]}", ParseResult::InvalidInteger, 29, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[1{]}", ParseResult::InvalidInteger, 29, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[null]}", ParseResult::InvalidInteger, 28, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[true]}", ParseResult::InvalidInteger, 28, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[[1]]}", ParseResult::InvalidInteger, 28, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[{}]}", ParseResult::InvalidInteger, 28, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[- 1]}", ParseResult::InvalidInteger, 29, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[-]}", ParseResult::InvalidInteger, 29, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[+1]}", ParseResult::InvalidInteger, 28, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[1 .5]}", ParseResult::InvalidInteger, 30, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[1 e]}", ParseResult::InvalidInteger, 30, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[1x]}", ParseResult::ExpectedCommaOrBracket, 29, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[1 2]}", ParseResult::ExpectedCommaOrBracket, 30, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[1,", ParseResult::UnexpectedEnd, 30, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[1, ", ParseResult::UnexpectedEnd, 31, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[1", ParseResult::UnexpectedEnd, 29, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[-", ParseResult::UnexpectedEnd, 29, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":[", ParseResult::UnexpectedEnd, 28, ""},
    {"{\"zqtype\":\"int32\",\"zqdata\":", ParseResult::UnexpectedEnd, 27, ""},
    // A failing re-read is reported just after the type name's value.
    {"{\"zqdata\":[1.5],\"zqtype\":\"int32\"}", ParseResult::InvalidInteger, 32, ""},
    {"{\"zqdata\":{},\"zqtype\":\"int32\"}", ParseResult::ExpectedArrayStart, 29, ""},
    // The type name sticks to the first valid one until it changes to another valid one;
    // the first member of each name stays in the object.
    {"{\"zqdata\":[1],\"zqtype\":\"int8\",\"zqtype\":\"uint8\"}", ParseResult::Ok, 0,
     "{\"zqdata\":[i1],\"zqtype\":\"int8\"}"},
    {"{\"zqdata\":[1],\"zqtype\":\"foo\",\"zqtype\":\"int8\"}", ParseResult::Ok, 0,
     "{\"zqdata\":[i1],\"zqtype\":\"foo\"}"},
    {"{\"zqtype\":\"int8\",\"zqtype\":\"bar\",\"zqdata\":[1]}", ParseResult::Ok, 0,
     "{\"zqdata\":[i1],\"zqtype\":\"int8\"}"},
    {"{\"zqtype\":\"int8\",\"zqdata\":[1],\"zqtype\":\"uint8\"}", ParseResult::Ok, 0,
     "{\"zqdata\":[u1],\"zqtype\":\"int8\"}"},
    // The re-read starts at the last "zqdata" value and replaces the first member's value.
    {"{\"zqdata\":[1],\"zqdata\":[2],\"zqtype\":\"int8\"}", ParseResult::Ok, 0,
     "{\"zqdata\":[i2],\"zqtype\":\"int8\"}"},
    {"{\"zqdata\":[1],\"zqdata\":[2.5],\"zqtype\":\"int8\"}", ParseResult::InvalidInteger, 44, ""},
    {"{\"zqtype\":\"int8\",\"zqdata\":[1],\"zqdata\":[x]}", ParseResult::InvalidInteger, 40, ""},
    // The rule applies in every object, each with its own state.
    {"{\"a\":{\"zqtype\":\"uint8\",\"zqdata\":[7]},\"b\":[{\"zqdata\":[8],\"zqtype\":\"int16\"}]}", ParseResult::Ok, 0,
     "{\"a\":{\"zqdata\":[u7],\"zqtype\":\"uint8\"},\"b\":[{\"zqdata\":[i8],\"zqtype\":\"int16\"}]}"},
    {"{\"zqtype\":\"int8\",\"x\":{\"zqdata\":[1]}}", ParseResult::Ok, 0,
     "{\"x\":{\"zqdata\":[d1]},\"zqtype\":\"int8\"}"},
    {"{\"zqtype\":\"int8\",\"zqdata\":[1],\"zqdata2\":[1]}", ParseResult::Ok, 0,
     "{\"zqdata\":[i1],\"zqdata2\":[d1],\"zqtype\":\"int8\"}"},
    // Names of the same length that differ in their last byte are plain members.
    {"{\"zqtype\":\"int8\",\"zqdatb\":[1],\"zqtypf\":\"int8\",\"zqdata\":[2]}", ParseResult::Ok, 0,
     "{\"zqdata\":[i2],\"zqdatb\":[d1],\"zqtype\":\"int8\",\"zqtypf\":\"int8\"}"},
    {"{\"zqdata\":[1],\"zqtypf\":\"int8\"}", ParseResult::Ok, 0, "{\"zqdata\":[d1],\"zqtypf\":\"int8\"}"},
};

// Runs each row through parse_document and checks either the parsed object or the exception,
// depending on the expected result.
TEST(TypedArray, DocumentsResultsOffsetsAndValues) {
  for (const TypedCase& c : kTypedCases) {
    // Rows have no names, so the text itself is attached to any failure message raised while this
    // row runs.
    SCOPED_TRACE("text: " + c.text);
    // Created anew for each row, because the emptiness check at the end of the loop would
    // otherwise see members left by an earlier successful row.
    Object out;
    if (c.result == ParseResult::Ok) {
      // An ASSERT leaves the test function when it fails, so an unexpected exception here also
      // stops the rows that follow. The EXPECT checks let the loop go on.
      ASSERT_NO_THROW(parse_document(c.text, out));
      EXPECT_EQ(dump(out), c.value);
      continue;
    }
    try {
      parse_document(c.text, out);
      // Reached only if the call returns normally. Without it, a document that should be rejected
      // but parses could slip past the checks in the handler.
      ADD_FAILURE() << "no exception";
    } catch (const ParserException& e) {
      EXPECT_EQ(e.result, c.result);
      EXPECT_EQ(e.offset, c.offset);
    }
    // A failure must leave the caller's object empty even if members were read before it. In the
    // row with the int32 name and [1.5], the type name has been parsed by the time the element
    // fails, yet it must not show up here.
    EXPECT_TRUE(out.empty());
  }
}

// The match is exact: case, surrounding spaces, a leading zero in the width and a missing width
// all make a name unknown. The document table relies on this, as a type such as INT32 there leaves
// its data as plain doubles.
TEST(TypedArray, IntegerTypeNames) {
  for (const char* name : {"int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"}) {
    EXPECT_TRUE(is_integer_type_name(name)) << name;
  }
  for (const char* name :
       {"", "int", "uint", "Int8", "INT8", "int8 ", " int8", "int128", "uint7", "double", "float", "int08"}) {
    EXPECT_FALSE(is_integer_type_name(name)) << name;
  }
}

// Calls the by-name entry point directly, without a surrounding document, so the returned code and
// the cursor can be checked instead of an exception.
TEST(TypedArray, ParseTypedDataByName) {
  struct Case {
    std::string name;
    std::string text;
    ParseResult result;
    // Expected distance of the cursor from the start of the text after the call. On success it
    // stands just past the value, so [1]x gives 3 and leaves the x unread. In the failing rows
    // here it has not moved.
    long cursor;
    // Used only when the result is Ok. Failing rows are compared with the placeholder set up in
    // the loop.
    std::string value;
  };
  const Case cases[] = {
      {"", "1.5", ParseResult::Ok, 3, "d1.5"},
      {"", "[1]x", ParseResult::Ok, 3, "[d1]"},
      {"", "x", ParseResult::ExpectedQuote, 0, ""},
      {"int16", "[1,-1]", ParseResult::Ok, 6, "[i1,i-1]"},
      {"uint64", "[1,-1]", ParseResult::Ok, 6, "[u1,u0]"},
      {"int16", "1", ParseResult::ExpectedArrayStart, 0, ""},
      {"int16", "", ParseResult::UnexpectedEnd, 0, ""},
      {"foo", "[1]", ParseResult::UnexpectedEnd, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.text);
    // A recognizable string placed in the output beforehand. No row parses to it, so finding it
    // afterwards shows that a failing call did not write to the output.
    Value out(std::string("untouched"));
    Iterator cursor = c.text.begin();
    // The cursor is taken by reference and moved by the call, which is why its position is checked
    // on the next line. An unknown name such as foo is expected to give UnexpectedEnd although the
    // text is not empty.
    EXPECT_EQ(parse_typed_data(c.name, out, cursor, c.text.end(), false), c.result);
    EXPECT_EQ(cursor - c.text.begin(), c.cursor);
    EXPECT_EQ(dump(out), c.result == ParseResult::Ok ? c.value : "\"untouched\"");
  }
}

// Reads one text through the signed and unsigned readers, with the last argument switching whether
// a comment between elements is accepted. The same output array is reused throughout to show what
// each call does to earlier contents.
TEST(TypedArray, IntegerArrayEntryPoints) {
  const std::string text = "[ 5 /*c*/, -6 ]";
  // Starts with a double so that the old contents can be told apart from integers: still there
  // after the failing call, gone after the successful one.
  Array out{Value(1.0)};
  Iterator cursor = text.begin();
  // With comments off, the element 5 at offset 2 is read and the space skipped, then the '/' at
  // offset 4 is neither a comma nor a bracket.
  EXPECT_EQ(parse_int64_array(out, cursor, text.end(), false), ParseResult::ExpectedCommaOrBracket);
  EXPECT_EQ(cursor - text.begin(), 4);
  EXPECT_EQ(dump(Value(out)), "[d1]");
  // The failing call left the cursor at 4, so it has to be set back before the text is read again.
  // The same holds before the unsigned read.
  cursor = text.begin();
  EXPECT_EQ(parse_int64_array(out, cursor, text.end(), true), ParseResult::Ok);
  EXPECT_EQ(cursor, text.end());
  // The result replaces the array instead of being appended to it, otherwise the leading d1 would
  // still be listed.
  EXPECT_EQ(dump(Value(out)), "[i5,i-6]");
  cursor = text.begin();
  EXPECT_EQ(parse_uint64_array(out, cursor, text.end(), true), ParseResult::Ok);
  // The unsigned reader clamps -6 to 0 instead of rejecting it.
  EXPECT_EQ(dump(Value(out)), "[u5,u0]");
  // Index 9 is unsigned long, so even a small positive number such as 5 is stored as unsigned here
  // and not as long.
  EXPECT_EQ(out[0].which(), 9);
}

}  // namespace
}  // namespace orvell::json
