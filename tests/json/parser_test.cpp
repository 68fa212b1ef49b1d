// Includes its own header first to prove that it is self-contained.
#include "json/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/json/json_test_util.h"

namespace orvell::json {
namespace {

using test::dump;

// ---------------------------------------------------------------------------------------
// parse_document: result, failure offset, value.

struct DocumentCase {
  std::string text;
  ParseResult result;  // Ok with an empty value: the "Parse incomplete" failure
  long offset;         // failure offset (ignored on success)
  // Also decides which way a row is checked: an object dumps to at least "{}", so an empty string
  // can only stand for a failure.
  std::string value;   // dump of the document on success, empty on failure
};

// An offset is the byte at which the reader gave up: in {"a":1,} the comma at 6 promises another
// member, so the brace at 7 fails with ExpectedQuote. Expected dumps list members in key order,
// not text order: b, a, c in the text come out as a, b, c. The letter before a number is its
// stored type, so a plain 1 is d1, while the elements of a typed array show as i or u.
const std::vector<DocumentCase> kDocumentCases = {
    // The document is one object, nothing before or after it.
    {"{}", ParseResult::Ok, 0, "{}"},
    {"{ }", ParseResult::Ok, 0, "{}"},
    {"{ \t\n\v\f\r}", ParseResult::Ok, 0, "{}"},
    {" {}", ParseResult::ExpectedObjectStart, 0, ""},
    {"\n{}", ParseResult::ExpectedObjectStart, 0, ""},
    {"", ParseResult::UnexpectedEnd, 0, ""},
    {"[]", ParseResult::ExpectedObjectStart, 0, ""},
    {"{}\n", ParseResult::Ok, 2, ""},
    {"{} ", ParseResult::Ok, 2, ""},
    {"{}{}", ParseResult::Ok, 2, ""},
    {"{\"a\":1}x", ParseResult::Ok, 7, ""},
    {"{", ParseResult::UnexpectedEnd, 1, ""},
    {"{ ", ParseResult::UnexpectedEnd, 2, ""},
    // Members.
    {"{\"a\":1,}", ParseResult::ExpectedQuote, 7, ""},
    {"{\"a\":1 \"b\":2}", ParseResult::ExpectedCommaOrBrace, 7, ""},
    {"{\"a\" 1}", ParseResult::ExpectedColon, 5, ""},
    {"{a:1}", ParseResult::ExpectedQuote, 1, ""},
    {"{\"a\"", ParseResult::UnexpectedEnd, 4, ""},
    {"{\"a\" ", ParseResult::UnexpectedEnd, 5, ""},
    {"{\"a\":", ParseResult::UnexpectedEnd, 5, ""},
    {"{\"a\":1", ParseResult::UnexpectedEnd, 6, ""},
    {"{\"a\":1 ", ParseResult::UnexpectedEnd, 7, ""},
    {"{\"a\":1,", ParseResult::UnexpectedEnd, 7, ""},
    {"{\"a\":1, ", ParseResult::UnexpectedEnd, 8, ""},
    {"{\"a\":\"x}", ParseResult::UnexpectedEnd, 8, ""},
    {"{\"a\":tru}", ParseResult::ExpectedQuote, 5, ""},
    {"{\"a\":x}", ParseResult::ExpectedQuote, 5, ""},
    {"{\"a\":/*c*/1}", ParseResult::ExpectedQuote, 5, ""},  // comments are off
    {"{\"a\":[1 2]}", ParseResult::ExpectedCommaOrBracket, 8, ""},
    {"{\"a\":[1,2}", ParseResult::ExpectedCommaOrBracket, 9, ""},
    {"{\"a\":{\"b\":1]}", ParseResult::ExpectedCommaOrBrace, 11, ""},
    {"{\"a\":{\"b\":1,}}", ParseResult::ExpectedQuote, 12, ""},
    {"{\"a\":-}", ParseResult::ExpectedDigit, 6, ""},
    {"{\"a\":\"\\x\"}", ParseResult::InvalidEscape, 6, ""},
    // The first of a repeated member stays; members are held in key order.
    {"{\"a\":1,\"a\":2}", ParseResult::Ok, 0, "{\"a\":d1}"},
    // Names with and without escapes, short and past the short-string buffer, one after
    // another (an escaped name must not show through in the next one).
    {"{\"\\u0041bcdefghijklmnopq\":1,\"\\u0042\":2,\"abcdefghijklmnopqrs\":3,\"A\":4}", ParseResult::Ok, 0,
     "{\"A\":d4,\"Abcdefghijklmnopq\":d1,\"B\":d2,\"abcdefghijklmnopqrs\":d3}"},
    {"{\"a\":1,\"\\u0061\":2}", ParseResult::Ok, 0, "{\"a\":d1}"},
    {"{\"a\":1,\"a\":{\"x\":[1]}}", ParseResult::Ok, 0, "{\"a\":d1}"},
    {"{\"a\":1,\"a\":[x]}", ParseResult::ExpectedQuote, 12, ""},  // a dropped member is still read
    {"{\"b\":1,\"a\":2,\"c\":3}", ParseResult::Ok, 0, "{\"a\":d2,\"b\":d1,\"c\":d3}"},
    {"{\"c\":1,\"b\":2,\"a\":3,\"b\":4}", ParseResult::Ok, 0, "{\"a\":d3,\"b\":d2,\"c\":d1}"},
    {"{\"B\":1,\"a\":2,\"abc\":3,\"ab\":4}", ParseResult::Ok, 0, "{\"B\":d1,\"a\":d2,\"ab\":d4,\"abc\":d3}"},
    {"{\"o\":{\"x\":[1,\"s\",true,false,null,{},[]],\"y\":[]}}", ParseResult::Ok, 0,
     "{\"o\":{\"x\":[d1,\"s\",true,false,null,{},[]],\"y\":[]}}"},
    {"{ \"a\" : [ 1 , { \"b\" : null } ] , \"c\" : \"d\" }", ParseResult::Ok, 0,
     "{\"a\":[d1,{\"b\":null}],\"c\":\"d\"}"},
    {"{\"\":0}", ParseResult::Ok, 0, "{\"\":d0}"},
    // Keys that differ only after their first eight bytes, in a NUL, or in a byte above
    // 0x7F (bytes order unsigned), out of order and repeated.
    {"{\"prefix12b\":1,\"prefix12a\":2,\"prefix12\":3,\"prefix12b\":4}", ParseResult::Ok, 0,
     "{\"prefix12\":d3,\"prefix12a\":d2,\"prefix12b\":d1}"},
    {"{\"a\\u0000\":1,\"a\":2,\"a\\u0000\":3}", ParseResult::Ok, 0, "{\"a\":d2,\"a\\u0000\":d1}"},
    {"{\"\xc3\xa9\":1,\"z\":2,\"\x7f\":3}", ParseResult::Ok, 0, "{\"z\":d2,\"\x7f\":d3,\"\xc3\xa9\":d1}"},
    // Members before a typed-array member, out of order, stay as they were read.
    {"{\"y\":1,\"x\":2,\"zqtype\":\"int8\",\"zqdata\":[1],\"x\":3,\"a\":4}", ParseResult::Ok, 0,
     "{\"a\":d4,\"x\":d2,\"y\":d1,\"zqdata\":[i1],\"zqtype\":\"int8\"}"},
    {"{\"a\\u0000b\":1}", ParseResult::Ok, 0, "{\"a\\u0000b\":d1}"},
};

TEST(ParseDocument, ResultsOffsetsAndValues) {
  for (const DocumentCase& c : kDocumentCases) {
    SCOPED_TRACE("text: " + c.text);
    Object out;
    // An old member serves both outcomes: a successful read must replace it together with the rest
    // of the old content, and a failed one must leave it as the only member.
    out["sentinel"] = Value(true);
    // The choice goes by value and not by result, because Ok also stands for text left over after
    // a complete object.
    if (!c.value.empty()) {
      // An ASSERT leaves the whole test body, so the rows after a throwing one are not run; the
      // EXPECT checks let the loop go on.
      ASSERT_NO_THROW(parse_document(c.text, out));
      EXPECT_EQ(dump(out), c.value);
      continue;
    }
    try {
      parse_document(c.text, out);
      ADD_FAILURE() << "no exception";
    } catch (const ParserException& e) {
      EXPECT_EQ(e.result, c.result);
      EXPECT_EQ(e.offset, c.offset);
      // For leftover text the message carries the fixed words "Parse incomplete" instead of the
      // description of the result code.
      if (c.result == ParseResult::Ok) {
        EXPECT_NE(std::string(e.what()).find("): Parse incomplete (Line"), std::string::npos);
      } else {
        EXPECT_NE(std::string(e.what()).find(get_parse_result_description(c.result)), std::string::npos);
      }
    }
    EXPECT_EQ(dump(out), "{\"sentinel\":true}") << "a failed parse_document changed out";
  }
}

// Every proper prefix of a valid document fails, and leaves the output unchanged.
TEST(ParseDocument, EveryPrefixOfAValidDocumentFails) {
  // Blanks around the tokens let the cuts fall between tokens as well as inside them. The type
  // name comes before the data in one typed array and after it in the other, so both orders are
  // cut at every point.
  const std::string text =
      "{ \"a\" : [ 1.5e3 , -0 , \"s\\n\\u00e9\\uD83D\\uDE00\" , true , false , null ] ,"
      " \"o\" : { \"zqtype\" : \"int8\" , \"zqdata\" : [ -1 , 2 ] } ,"
      " \"p\" : { \"zqdata\" : [ 3 ] , \"zqtype\" : \"uint8\" } , \"e\" : { } , \"f\" : [ ] }";
  // The whole text has to parse first; if it were itself invalid, the failures of its prefixes
  // would prove nothing.
  Object full;
  ASSERT_NO_THROW(parse_document(text, full));
  EXPECT_EQ(dump(full),
            "{\"a\":[d1500,d-0,\"s\\n\xc3\xa9\xf0\x9f\x98\x80\",true,false,null],\"e\":{},\"f\":[],"
            "\"o\":{\"zqdata\":[i-1,i2],\"zqtype\":\"int8\"},"
            "\"p\":{\"zqdata\":[u3],\"zqtype\":\"uint8\"}}");
  // Starts with the empty text and stops one short of the full length. The last byte is the
  // closing brace of the document, so every prefix lacks it.
  for (std::size_t length = 0; length < text.size(); ++length) {
    SCOPED_TRACE(length);
    Object out;
    // A new object for each length, so that a change made by one prefix cannot hide or cause a
    // mismatch in the next.
    out["sentinel"] = Value(1.0);
    EXPECT_THROW(parse_document(text.substr(0, length), out), ParserException);
    EXPECT_EQ(dump(out), "{\"sentinel\":d1}");
  }
}

// Large documents (over 64 KiB) read one after another on one thread, each destroyed before
// the next: the reader notes where their member nodes land, and the next reader of the
// thread may first have the allocator merge the blocks the last tree freed. Every tree is
// the same.
TEST(ParseDocument, LargeDocumentsOneAfterAnotherReadAlike) {
  std::string text = "{";
  for (int i = 0; i < 4000; ++i) {
    if (i != 0) text += ',';
    // 7919 and 4000 share no factor, so the keys run through all 4000 values once, in scrambled
    // order: m1000000, m1003919, m1003838 and so on. Members therefore arrive out of key order
    // without a repeat. At about 35 bytes a member the text is near 139,000 bytes, well over 64
    // KiB; keep it above that when changing the member's form.
    text +=
        "\"m" + std::to_string(1000000 + (i * 7919) % 4000) + "\":{\"a\":[" + std::to_string(i) + ",\"s\"],\"b\":{}}";
  }
  text += '}';
  Object first;
  parse_document(text, first);
  // A smaller count would mean that keys had collided and later members had been dropped as
  // repeats.
  ASSERT_EQ(first.size(), 4000U);
  // The reference is the reader's own first result, so the rounds below show that reads agree with
  // each other, not that the first one is right.
  const std::string expected = dump(first);
  // Frees the first tree before the rounds start, so that the first round already reads after a
  // large release.
  first.clear();
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    // Declared inside the loop so that each tree is destroyed before the next read; one object
    // kept outside would still hold the old tree while the new one is built.
    Object document;
    parse_document(text, document);
    EXPECT_EQ(dump(document), expected);
  }
}

// ---------------------------------------------------------------------------------------
// parse_value: result, cursor, value. A failed read leaves the output as it was.

struct ValueCase {
  std::string text;
  ParseResult result;
  // Checked on success and failure alike: the byte after the value when it was read, otherwise the
  // byte where reading stopped.
  long cursor;
  std::string value;  // dump on success
};

// Unlike a document, a value may have text after it, so "truex" is Ok with the cursor at 4. After
// extra leading zeros a fraction is not taken but an exponent is: "01.5" stops at 2 with 1, while
// "007e1" gives 70. 9007199254740993 lies halfway between two doubles and goes to the even one,
// ...992; ...995 goes to ...996 in the same way. A number cut off by the end of the text is
// UnexpectedEnd, while a wrong byte in the same place names the digit that was expected: "1."
// against "1.a".
const std::vector<ValueCase> kValueCases = {
    {"", ParseResult::UnexpectedEnd, 0, ""},
    // Words: no delimiter needed after them; anything else is ExpectedQuote at the start.
    {"true", ParseResult::Ok, 4, "true"},
    {"truex", ParseResult::Ok, 4, "true"},
    {"false", ParseResult::Ok, 5, "false"},
    {"null", ParseResult::Ok, 4, "null"},
    {"nullnull", ParseResult::Ok, 4, "null"},
    {"tru", ParseResult::ExpectedQuote, 0, ""},
    {"fals", ParseResult::ExpectedQuote, 0, ""},
    {"nul", ParseResult::ExpectedQuote, 0, ""},
    {"t", ParseResult::ExpectedQuote, 0, ""},
    {"True", ParseResult::ExpectedQuote, 0, ""},
    {"x", ParseResult::ExpectedQuote, 0, ""},
    {"]", ParseResult::ExpectedQuote, 0, ""},
    {"}", ParseResult::ExpectedQuote, 0, ""},
    {" 1", ParseResult::ExpectedQuote, 0, ""},
    {"+1", ParseResult::ExpectedQuote, 0, ""},
    {".5", ParseResult::ExpectedQuote, 0, ""},
    {"\xff", ParseResult::ExpectedQuote, 0, ""},
    // Arrays.
    {"[true,false,null]", ParseResult::Ok, 17, "[true,false,null]"},
    {"[truex]", ParseResult::ExpectedCommaOrBracket, 5, ""},
    {"[tru]", ParseResult::ExpectedQuote, 1, ""},
    {"[1,]", ParseResult::ExpectedQuote, 3, ""},
    {"[,1]", ParseResult::ExpectedQuote, 1, ""},
    {"[", ParseResult::UnexpectedEnd, 1, ""},
    {"[ ", ParseResult::UnexpectedEnd, 2, ""},
    {"[1", ParseResult::UnexpectedEnd, 2, ""},
    {"[1 ", ParseResult::UnexpectedEnd, 3, ""},
    {"[1,", ParseResult::UnexpectedEnd, 3, ""},
    {"[1, ", ParseResult::UnexpectedEnd, 4, ""},
    {"[1;2]", ParseResult::ExpectedCommaOrBracket, 2, ""},
    {"[]", ParseResult::Ok, 2, "[]"},
    {"[ ]", ParseResult::Ok, 3, "[]"},
    {"[ 1 , 2 ]x", ParseResult::Ok, 9, "[d1,d2]"},
    {"[[[]],[{}]]", ParseResult::Ok, 11, "[[[]],[{}]]"},
    {"[\"a\",\"b\\\"\"]", ParseResult::Ok, 11, "[\"a\",\"b\\\"\"]"},
    // Numbers first, then another kind: the numbers read so far stay in order.
    {"[1,2,\"a\",3]", ParseResult::Ok, 11, "[d1,d2,\"a\",d3]"},
    {"[1, 2 ,[3,4],5]", ParseResult::Ok, 15, "[d1,d2,[d3,d4],d5]"},
    {"[-1,true]", ParseResult::Ok, 9, "[d-1,true]"},
    {"[1,2,x]", ParseResult::ExpectedQuote, 5, ""},
    {"[1,-]", ParseResult::ExpectedDigit, 4, ""},
    {"[1,2.]", ParseResult::ExpectedFractionDigit, 5, ""},
    {"[1,2 3]", ParseResult::ExpectedCommaOrBracket, 5, ""},
    // Arrays of arrays of numbers (lists of points), and what interrupts them.
    {"[[1,2],[3,4]]", ParseResult::Ok, 13, "[[d1,d2],[d3,d4]]"},
    {"[ [ 1 , 2 ] , [ ] , [-3.5e1] ]x", ParseResult::Ok, 30, "[[d1,d2],[],[d-35]]"},
    {"[[1,2],[3,\"a\"],[4]]", ParseResult::Ok, 19, "[[d1,d2],[d3,\"a\"],[d4]]"},
    {"[[1],2,[3]]", ParseResult::Ok, 11, "[[d1],d2,[d3]]"},
    {"[[1],[[2]],[3]]", ParseResult::Ok, 15, "[[d1],[[d2]],[d3]]"},
    {"[[1],{},[]]", ParseResult::Ok, 11, "[[d1],{},[]]"},
    {"[[1,2],[3,]]", ParseResult::ExpectedQuote, 10, ""},
    {"[[1] [2]]", ParseResult::ExpectedCommaOrBracket, 5, ""},
    {"[[1],[2 3]]", ParseResult::ExpectedCommaOrBracket, 8, ""},
    {"[[1],[2.]]", ParseResult::ExpectedFractionDigit, 8, ""},
    {"[[1],x]", ParseResult::ExpectedQuote, 5, ""},
    {"[[1],", ParseResult::UnexpectedEnd, 5, ""},
    {"[[1],[2", ParseResult::UnexpectedEnd, 7, ""},
    // Objects as values.
    {"{\"k\":[1]}", ParseResult::Ok, 9, "{\"k\":[d1]}"},
    {"{\"k\":[1}", ParseResult::ExpectedCommaOrBracket, 7, ""},
    // Numbers.
    {"-", ParseResult::UnexpectedEnd, 1, ""},
    {"-a", ParseResult::ExpectedDigit, 1, ""},
    {"--1", ParseResult::ExpectedDigit, 1, ""},
    {"- 1", ParseResult::ExpectedDigit, 1, ""},
    {"1.", ParseResult::UnexpectedEnd, 2, ""},
    {"1.a", ParseResult::ExpectedFractionDigit, 2, ""},
    {"1.e5", ParseResult::ExpectedFractionDigit, 2, ""},
    {"1e", ParseResult::UnexpectedEnd, 2, ""},
    {"1e+", ParseResult::UnexpectedEnd, 3, ""},
    {"1e-", ParseResult::UnexpectedEnd, 3, ""},
    {"1e+x", ParseResult::ExpectedExponentDigit, 3, ""},
    {"1ex", ParseResult::ExpectedExponentDigit, 2, ""},
    {"0.", ParseResult::UnexpectedEnd, 2, ""},
    {"-0.x", ParseResult::ExpectedFractionDigit, 3, ""},
    {"007", ParseResult::Ok, 3, "d7"},
    {"-007", ParseResult::Ok, 4, "d-7"},
    {"00.5", ParseResult::Ok, 2, "d0"},
    {"01.5", ParseResult::Ok, 2, "d1"},
    {"007e1", ParseResult::Ok, 5, "d70"},
    {"0.5", ParseResult::Ok, 3, "d0.5"},
    {"0e5", ParseResult::Ok, 3, "d0"},
    {"-0", ParseResult::Ok, 2, "d-0"},
    {"-0.0", ParseResult::Ok, 4, "d-0"},
    {"12", ParseResult::Ok, 2, "d12"},
    {"1.5e3", ParseResult::Ok, 5, "d1500"},
    {"1E-2", ParseResult::Ok, 4, "d0.01"},
    {"1e+2", ParseResult::Ok, 4, "d100"},
    {"-12.25e+1x", ParseResult::Ok, 9, "d-122.5"},
    {"1.5.5", ParseResult::Ok, 3, "d1.5"},
    {"0.1", ParseResult::Ok, 3, "d0.1"},
    {"0.30000000000000004", ParseResult::Ok, 19, "d0.30000000000000004"},
    {"9007199254740993", ParseResult::Ok, 16, "d9007199254740992"},
    {"9007199254740995", ParseResult::Ok, 16, "d9007199254740996"},
    {"123456789012345678901234567890", ParseResult::Ok, 30, "d1.2345678901234568e+29"},
    {"1.7976931348623157e308", ParseResult::Ok, 22, "d1.7976931348623157e+308"},
    {"4.9406564584124654e-324", ParseResult::Ok, 23, "d5e-324"},
    {"2.2250738585072014e-308", ParseResult::Ok, 23, "d2.2250738585072014e-308"},
    {"1e22", ParseResult::Ok, 4, "d1e+22"},
    {"1e23", ParseResult::Ok, 4, "d1e+23"},
    {"8.589973e9", ParseResult::Ok, 10, "d8589973000"},
    {"0.000001", ParseResult::Ok, 8, "d1e-06"},
    {"1e400", ParseResult::Ok, 5, "dinf"},
    {"-1e400", ParseResult::Ok, 6, "d-inf"},
    {"1e-400", ParseResult::Ok, 6, "d0"},
    {"-1e-400", ParseResult::Ok, 7, "d-0"},
    {"0e99999999999", ParseResult::Ok, 13, "d0"},
    {"0.00000000000000000000000000000000000000000000000000000000000000000000000001e74", ParseResult::Ok, 79, "d1"},
    // Strings (details in the parse_string table).
    {"\"abc\"", ParseResult::Ok, 5, "\"abc\""},
    {"\"abc", ParseResult::UnexpectedEnd, 4, ""},
    {"\"a\\qc\"", ParseResult::InvalidEscape, 2, ""},
};

TEST(ParseValue, ResultsCursorsAndValues) {
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE("text: " + c.text);
    // Starts as a string that no row reads, so a partial result written by a failed read would
    // show in the dump.
    Value out(std::string("untouched"));
    Iterator cursor = c.text.begin();
    // The last argument turns comments off; the cursor is passed by reference and moved.
    const ParseResult result = parse_value(out, cursor, c.text.end(), false);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(cursor - c.text.begin(), c.cursor);
    // A failed row compares with the old content, so the value column is not looked at there.
    EXPECT_EQ(dump(out), c.result == ParseResult::Ok ? c.value : "\"untouched\"");
  }
}

TEST(ParseValue, IntegersAreDoubles) {
  const std::string text = "12";
  Value out;
  Iterator cursor = text.begin();
  ASSERT_EQ(parse_value(out, cursor, text.end(), false), ParseResult::Ok);
  // Alternative 3 is double: a number without fraction or exponent is not stored as one of the
  // integer types.
  EXPECT_EQ(out.which(), 3);
  EXPECT_EQ(out.get<double>(), 12.0);
}

TEST(ParseValue, ArrayAndObjectEntryPointsKeepOutputOnFailure) {
  // Two elements have been read when the text ends, yet neither may reach the caller's array,
  // which must still hold its 7.
  const std::string bad = "[1,2";
  Array array{Value(7.0)};
  Iterator cursor = bad.begin();
  EXPECT_EQ(parse_array(array, cursor, bad.end(), false), ParseResult::UnexpectedEnd);
  EXPECT_EQ(cursor - bad.begin(), 4);
  EXPECT_EQ(dump(Value(array)), "[d7]");

  const std::string good = "[1,[2]]";
  cursor = good.begin();
  // Success replaces the content: the 7 is gone and not followed by the new elements.
  EXPECT_EQ(parse_array(array, cursor, good.end(), false), ParseResult::Ok);
  EXPECT_EQ(dump(Value(array)), "[d1,[d2]]");

  cursor = good.begin();
  // The increment moves the caller's cursor onto the digit at offset 1. With no bracket there the
  // call fails at once and leaves the cursor where it was.
  EXPECT_EQ(parse_array(array, ++cursor, good.end(), false), ParseResult::ExpectedArrayStart);
  EXPECT_EQ(cursor - good.begin(), 1);

  const std::string object = "{\"a\":{}}";
  Object members;
  cursor = object.begin();
  EXPECT_EQ(parse_object(members, cursor, object.end(), false), ParseResult::Ok);
  // Trailing text would be no error for this entry point, so the cursor at the end is what shows
  // that the whole object was taken.
  EXPECT_EQ(cursor, object.end());
  EXPECT_EQ(dump(members), "{\"a\":{}}");
}

// Arrays whose elements are arrays of numbers alone are read on a path of their own; the
// same elements behind a leading number take the general one. Each cut, each replaced
// byte and each removed byte gives both the same result, cursor and elements.
TEST(ParseValue, ArraysOfNumberArraysReadAsTheGeneralPathDoes) {
  // Holds the elements and the closing bracket of the outer array but not the opening one, which
  // check adds in two different forms.
  const std::string body = "[1,2], [ -3.5e1 ,4 ] ,[],[5],[0.25,6,7]]";
  // Reads the same rest behind "[" and behind "[0,". The leading number sends the second text down
  // the general path, so any difference apart from that extra element comes from the path for
  // number arrays.
  const auto check = [](const std::string& rest) {
    const std::size_t first = rest.find_first_not_of(" ");
    // The only difference that is correct by grammar: a closing bracket makes a valid empty array
    // after "[" but is an error after the comma. find_first_not_of gives npos for a rest that is
    // empty or all blanks, and such a rest is still compared.
    if (first != std::string::npos && rest[first] == ']') return;  // "[]" against "[0,]"
    SCOPED_TRACE("elements: " + rest);
    const std::string run = "[" + rest;
    const std::string general = "[0," + rest;
    Value runValue;
    Value generalValue;
    Iterator runCursor = run.begin();
    Iterator generalCursor = general.begin();
    const ParseResult runResult = parse_value(runValue, runCursor, run.end(), false);
    EXPECT_EQ(runResult, parse_value(generalValue, generalCursor, general.end(), false));
    // The general text is two bytes longer in front, "0,", so its cursor is brought back by 2.
    EXPECT_EQ(runCursor - run.begin(), generalCursor - general.begin() - 2);
    if (runResult == ParseResult::Ok) {
      // Puts the extra element into the dump of the shorter array: "[[d1,d2]]" loses its bracket
      // and becomes "[d0,[d1,d2]]". After a failure there are no elements to compare.
      EXPECT_EQ("[d0," + dump(runValue).substr(1), dump(generalValue));
    }
  };
  // Includes both ends: length 0 leaves only the opening, and the full length is the intact array.
  for (std::size_t i = 0; i <= body.size(); ++i) check(body.substr(0, i));
  for (std::size_t i = 0; i < body.size(); ++i) {
    // These bytes can open, close or separate containers, continue a number, start a string, or
    // fit nowhere, so a replacement can change the structure as well as break it.
    for (const char c : std::string(" ,[]{}-.e0\"x")) {
      std::string changed = body;
      changed[i] = c;
      check(changed);
    }
    // Erases from a temporary copy, so body stays whole for the next position.
    check(std::string(body).erase(i, 1));
  }
}

// A list of points longer than the room its numbers start with, read twice (the second
// time into room that still holds the first document's numbers): every number in its place.
TEST(ParseValue, ALongListOfPointsKeepsEveryNumberInOrder) {
  std::string text = "[";
  std::string expected = "[";
  for (int i = 0; i < 700; ++i) {
    const std::string n = std::to_string(i);
    // Every third point has one number and the others two, so a wrong boundary between points
    // shows in the dump. Point 3 is [3] and point 4 is [4,-4.5]; the 700 points hold 234 + 466 * 2
    // = 1166 numbers.
    const std::string point = i % 3 == 0 ? "[" + n + "]" : "[" + n + ",-" + n + ".5]";
    text += (i ? "," : "") + point;
    expected += std::string(i ? "," : "") + (i % 3 == 0 ? "[d" + n + "]" : "[d" + n + ",d-" + n + ".5]");
  }
  text += "]";
  expected += "]";
  // The short document between the long ones must give its own two numbers and nothing that the
  // long one left behind; the last read then has to fill the large size again.
  const std::vector<std::pair<std::string, std::string>> documents = {
      {text, expected}, {"[[1,2]]", "[[d1,d2]]"}, {text, expected}};
  for (const auto& [document, value] : documents) {
    // A new value for each document, so anything carried over can only come from the reader
    // itself.
    Value out;
    Iterator cursor = document.begin();
    ASSERT_EQ(parse_value(out, cursor, document.end(), false), ParseResult::Ok);
    EXPECT_EQ(dump(out), value);
  }
}

// A long array of mixed containers grows by moving its elements: the result is complete
// and in document order.
TEST(ParseValue, LongArraysKeepEveryElementInOrder) {
  // The text and its expected dump grow side by side, so the order of the elements is checked
  // along with their content.
  std::string text = "[";
  std::string expected = "[";
  for (int i = 0; i < 1000; ++i) {
    if (i) {
      text += ',';
      expected += ',';
    }
    const std::string n = std::to_string(i);
    // Four kinds take turns, 250 of each, and the number in an element is its index: element 5 is
    // the string "5" and element 6 the array [6]. The first element is a number and the second is
    // not, so a run of plain numbers is broken off at once.
    switch (i % 4) {
      case 0:
        text += n;
        expected += 'd' + n;
        break;
      case 1:
        text += "\"" + n + "\"";
        expected += "\"" + n + "\"";
        break;
      case 2:
        text += "[" + n + "]";
        expected += "[d" + n + "]";
        break;
      default:
        text += "{\"k\":" + n + "}";
        expected += "{\"k\":d" + n + "}";
        break;
    }
  }
  text += ']';
  expected += ']';
  Value out;
  Iterator cursor = text.begin();
  ASSERT_EQ(parse_value(out, cursor, text.end(), false), ParseResult::Ok);
  EXPECT_EQ(dump(out), expected);
}

// ---------------------------------------------------------------------------------------
// parse_string: escapes, raw bytes, Unicode escapes and their failure positions.

struct StringCase {
  // A row with a raw NUL byte has to give its length, as the one with 14 bytes does; built from
  // the literal alone, the string would end at the NUL.
  std::string text;
  ParseResult result;
  // For a bad escape this is its backslash, not the byte that is wrong in it: "ab\x" inside quotes
  // stops at 3. Without a closing quote it is the end of the text, unless the text ends inside an
  // escape.
  long cursor;
  std::string value;
};

const std::vector<StringCase> kStringCases = {
    {"", ParseResult::UnexpectedEnd, 0, ""},
    {"abc", ParseResult::ExpectedQuote, 0, ""},
    {"\"", ParseResult::UnexpectedEnd, 1, ""},
    {"\"abc", ParseResult::UnexpectedEnd, 4, ""},
    {"\"\"", ParseResult::Ok, 2, ""},
    {"\"abc\"def", ParseResult::Ok, 5, "abc"},
    // Raw control bytes and invalid UTF-8 stay as they are.
    {std::string("\"a\tb\nc\x01\x7f\xff\xc3\x28\0z\"", 14), ParseResult::Ok, 14,
     std::string("a\tb\nc\x01\x7f\xff\xc3\x28\0z", 12)},
    {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", ParseResult::Ok, 18, "\"\\/\b\f\n\r\t"},
    {"\"ab\\x\"", ParseResult::InvalidEscape, 3, ""},
    {"\"ab\\U0041\"", ParseResult::InvalidEscape, 3, ""},
    {"\"ab\\", ParseResult::UnexpectedEnd, 3, ""},
    {"\"ab\\n", ParseResult::UnexpectedEnd, 5, ""},
    {"\"0123456789abcdefghij\\n0123456789abcdefghij\\\"\"", ParseResult::Ok, 46,
     "0123456789abcdefghij\n0123456789abcdefghij\""},
    {"\"0123456789abcdefghij0123456789abcdefghij", ParseResult::UnexpectedEnd, 41, ""},
    {"\"0123456789abcdefghij0123456789abcdefghij\\", ParseResult::UnexpectedEnd, 41, ""},
    // Unicode escapes.
    {"\"\\u0041\"", ParseResult::Ok, 8, "A"},
    {"\"\\u00e9\\u00E9\"", ParseResult::Ok, 14, "\xc3\xa9\xc3\xa9"},
    {"\"\\u20AC\"", ParseResult::Ok, 8, "\xe2\x82\xac"},
    {"\"\\u0000\"", ParseResult::Ok, 8, std::string(1, '\0')},
    {"\"x\\u12G4\"", ParseResult::InvalidUnicodeEscape, 2, ""},
    {"\"x\\u-123\"", ParseResult::InvalidUnicodeEscape, 2, ""},
    {"\"x\\u12\"", ParseResult::UnexpectedEnd, 2, ""},
    {"\"x\\u", ParseResult::UnexpectedEnd, 2, ""},
    {"\"\\uD83D\\uDE00\"", ParseResult::Ok, 14, "\xf0\x9f\x98\x80"},
    {"\"\\ud83d\\ude00\"", ParseResult::Ok, 14, "\xf0\x9f\x98\x80"},
    {"\"\\uD83Dab cdef\"", ParseResult::InvalidUnicodeEscape, 1, ""},
    {"\"\\uD83D\\n1234\"", ParseResult::InvalidUnicodeEscape, 1, ""},
    {"\"\\uD83D\\u\"", ParseResult::UnexpectedEnd, 1, ""},
    {"\"\\uD83Dabcde", ParseResult::UnexpectedEnd, 1, ""},
    {"\"\\uD83D\\uZZZZ\"", ParseResult::InvalidUnicodeEscape, 1, ""},
    // Surrogates that are not a valid pair become U+FFFD (u16_to_u8's policy).
    {"\"\\uDE00\"", ParseResult::Ok, 8, "\xef\xbf\xbd"},
    {"\"\\uD800\\u0041\"", ParseResult::Ok, 14,
     "\xef\xbf\xbd"
     "A"},
    {"\"\\uD800\\uD800\"", ParseResult::Ok, 14, "\xef\xbf\xbd\xef\xbf\xbd"},
};

TEST(ParseString, ResultsCursorsAndBytes) {
  for (const StringCase& c : kStringCases) {
    SCOPED_TRACE("text: " + c.text);
    std::string out = "untouched";
    Iterator cursor = c.text.begin();
    EXPECT_EQ(parse_string(out, cursor, c.text.end()), c.result);
    EXPECT_EQ(cursor - c.text.begin(), c.cursor);
    // Rows that fail after some good characters, such as ab before a bad escape, show that this
    // partial text does not reach the output.
    EXPECT_EQ(out, c.result == ParseResult::Ok ? c.value : "untouched");
  }
}

// Unlike the value and string readers, this one does not undo its work when a digit is wrong: the
// cursor stays on the bad byte and unit holds the digits read before it. Code that calls it must
// put the cursor back itself if it wants to report the start of the escape.
TEST(ParseHex4, DigitsAndFailurePositions) {
  struct Case {
    std::string text;
    ParseResult result;
    long cursor;
    // Expected after failures too. "12 4" stops at offset 2 with 0x12, while "abc" is turned down
    // as too short before anything is written and leaves the starting 0x7777.
    std::uint16_t unit;
  };
  const Case cases[] = {
      {"00e9", ParseResult::Ok, 4, 0x00E9},
      {"FFFF", ParseResult::Ok, 4, 0xFFFF},
      {"aBcD12", ParseResult::Ok, 4, 0xABCD},
      {"abc", ParseResult::UnexpectedEnd, 0, 0x7777},
      {"0G00", ParseResult::InvalidUnicodeEscape, 1, 0x0},
      {"12 4", ParseResult::InvalidUnicodeEscape, 2, 0x12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Differs from what every successful row gives, so a unit that was never written can be told
    // from one set to zero, as "0G00" does.
    std::uint16_t unit = 0x7777;
    Iterator cursor = c.text.begin();
    EXPECT_EQ(parse_hex4(unit, cursor, c.text.end()), c.result);
    EXPECT_EQ(cursor - c.text.begin(), c.cursor);
    EXPECT_EQ(unit, c.unit);
  }
}

// A wrong byte counts before a short text: "tx" is a mismatch although it is shorter than the
// word, and only a true beginning such as "tr" or the empty text is UnexpectedEnd. The cursor
// moves only on a full match. parse_value is stricter in its report: it gives ExpectedQuote for
// "tru".
TEST(ParseLiteral, PrefixAtTheEndIsUnexpectedEnd) {
  struct Case {
    std::string text;
    ParseResult result;
    long cursor;
  };
  const Case cases[] = {
      {"true", ParseResult::Ok, 4},
      {"truex", ParseResult::Ok, 4},
      {"", ParseResult::UnexpectedEnd, 0},
      {"tr", ParseResult::UnexpectedEnd, 0},
      {"tx", ParseResult::ExpectedBoolean, 0},
      {"trux", ParseResult::ExpectedBoolean, 0},
      {"TRUE", ParseResult::ExpectedBoolean, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Iterator cursor = c.text.begin();
    // The second argument is the length of the word and has to agree with it; the last one is the
    // result to give on a mismatch, so the same function can serve other words.
    EXPECT_EQ(parse_literal("true", 4, cursor, c.text.end(), ParseResult::ExpectedBoolean), c.result);
    EXPECT_EQ(cursor - c.text.begin(), c.cursor);
  }
}

// ---------------------------------------------------------------------------------------
// White space and comments.

TEST(SkipWhitespace, SixBytesAndComments) {
  struct Case {
    std::string text;
    bool comments;
    // The only outcome to check, as skipping reports no errors: an unterminated comment just
    // leaves the cursor at the end of the text.
    long cursor;
  };
  // Blanks and comments may alternate any number of times, and skipping goes on until neither
  // follows. In the row that ends at 23, two block comments and a line comment with its line feed
  // take 21 bytes and two spaces follow. A line comment takes its line feed along. With comments
  // off a slash is an ordinary byte and stops the cursor at once.
  const Case cases[] = {
      {" \t\n\v\f\rx", false, 6},
      {"x ", false, 0},
      {"\xa0x", false, 0},
      {"/*c*/x", false, 0},
      {"/*c*/x", true, 5},
      {"/**/x", true, 4},
      {"/*/x", true, 4},  // the opening bytes never close the comment
      {"/*a**/x", true, 6},
      {"/*a*", true, 4},  // an unterminated comment runs to the end
      {"//c\nx", true, 4},
      {"//c", true, 3},
      {"///\n x", true, 5},
      {"/x", true, 0},  // a '/' that starts no comment stops on itself
      {"/", true, 0},
      {" / ", true, 1},
      {"/* a */ /* b */ // c\n  x", true, 23},
      {" /*\n*/\t//\r\n/**/ x", true, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Iterator cursor = c.text.begin();
    skip_whitespace(cursor, c.text.end(), c.comments);
    EXPECT_EQ(cursor - c.text.begin(), c.cursor);
  }
}

// Runs of every length around the sixteen-byte steps, of all six bytes, stop exactly on
// the first other byte, the bytes next to the white space ones included.
TEST(SkipWhitespace, LongRunsStopOnTheFirstOtherByte) {
  const std::string six = " \t\n\v\f\r";
  // 0x08 and 0x0e lie just outside the range from tab to carriage return, and 0x1f and '!' on
  // either side of the space, so a range check that is off by one stops in the wrong place. 0xa0
  // is a space with the top bit set, which catches a comparison that drops that bit.
  for (const char stop : {'x', '\x08', '\x0e', '\x1f', '!', '\xa0', '/'}) {
    // Up to 40 covers runs with no, one and two full steps of sixteen, each with different
    // remainders, and the empty run.
    for (std::size_t length = 0; length <= 40; ++length) {
      std::string text;
      // Stepping by 5 modulo 6 goes back one place each time, so any six neighbouring bytes hold
      // all six kinds. Adding the length shifts the start: length 8 begins with the line feed,
      // then tab, then space.
      for (std::size_t i = 0; i < length; ++i) text += six[(i * 5 + length) % six.size()];
      text += stop;
      text += "      ";  // white space after the stop byte must not be skipped
      SCOPED_TRACE(::testing::Message() << "length " << length << ", stop byte " << int(stop));
      Iterator cursor = text.begin();
      // Comments are off here, so the '/' among the stop bytes is an ordinary one.
      skip_whitespace(cursor, text.end(), false);
      EXPECT_EQ(cursor - text.begin(), static_cast<long>(length));
      // The same run at the very end of the text.
      const std::string run = text.substr(0, length);
      // With no stop byte behind the run, only the check against the end can halt the cursor.
      // Comments are allowed this time, which must make no difference to plain white space.
      Iterator end = run.begin();
      skip_whitespace(end, run.end(), true);
      EXPECT_EQ(end - run.begin(), static_cast<long>(length));
    }
  }
  // Both runs are longer than sixteen bytes, so the long steps must start again after the comment.
  // 20 + 5 + 17 = 42 bytes are skipped and the cursor rests on the x.
  const std::string commented = std::string(20, ' ') + "/*c*/" + std::string(17, '\n') + "x";
  Iterator cursor = commented.begin();
  skip_whitespace(cursor, commented.end(), true);
  EXPECT_EQ(cursor - commented.begin(), static_cast<long>(commented.size() - 1));
}

TEST(SkipWhitespace, CommentsInsideValuesWhenAllowed) {
  // Comments stand after the brace, name, colon, bracket, elements and commas, so every place that
  // skips white space has to pass the setting on, the nested array included. The line comments end
  // at their line feeds, and the 2 and the {} right behind them must still be read.
  const std::string text = "{/*a*/\"a\"/*b*/:/*c*/[/*d*/1/*e*/,//f\n2/*g*/]/*h*/,\"b\"://i\n{}}";
  Object out;
  Iterator cursor = text.begin();
  ASSERT_EQ(parse_object(out, cursor, text.end(), true), ParseResult::Ok);
  EXPECT_EQ(cursor, text.end());
  EXPECT_EQ(dump(out), "{\"a\":[d1,d2],\"b\":{}}");

  // The same text with comments off fails at its first slash, offset 1, where the quote of a name
  // is expected. The cursor has to be set back first, since the successful read left it at the
  // end.
  cursor = text.begin();
  EXPECT_EQ(parse_object(out, cursor, text.end(), false), ParseResult::ExpectedQuote);
  EXPECT_EQ(cursor - text.begin(), 1);
}

}  // namespace
}  // namespace orvell::json
