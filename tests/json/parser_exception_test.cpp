// Includes its own header first to prove that it is self-contained.
#include "json/parser_exception.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "json/parser.h"

namespace orvell::json {
namespace {

// Parses the text into a throwaway Object and returns a copy of the exception caught. Many callers
// pass a string literal, whose temporary string is gone before they look at the fields, so the
// exception's context and message must not refer back to the text.
ParserException failureOf(const std::string& text) {
  Object out;
  try {
    parse_document(text, out);
  } catch (const ParserException& e) {
    return e;
  }
  ADD_FAILURE() << "no exception for " << text;
  // Reached only after ADD_FAILURE has marked the test as failed; this placeholder lets the
  // caller's expectations run on and report their own mismatches.
  return ParserException(text.begin(), text.begin(), text.end(), ParseResult::Ok, "none");
}

// Handlers written for std::runtime_error catch parse failures too; a change of base class stops
// the build here.
static_assert(std::is_base_of_v<std::runtime_error, ParserException>);
static_assert(std::has_virtual_destructor_v<ParserException>);

TEST(ParserException, ParseIncompleteAfterTheObject) {
  const ParserException e = failureOf("{}\n");
  EXPECT_EQ(e.result, ParseResult::Ok);
  EXPECT_EQ(e.offset, 2);
  EXPECT_EQ(e.line, 1u);
  EXPECT_EQ(e.column, 3u);
  EXPECT_EQ(e.context, "{}");
  EXPECT_EQ(e.context_offset, 2u);
  // The caret line is a tab and then context_offset spaces, here two, which puts the caret under
  // the failing byte.
  EXPECT_STREQ(e.what(), "JSON ParserException (E0000): Parse incomplete (Line 1, Column 3)\n\t{}\n\t  ^");
}

TEST(ParserException, WhiteSpaceBeforeTheObject) {
  const ParserException space = failureOf(" {}");
  EXPECT_EQ(space.result, ParseResult::ExpectedObjectStart);
  EXPECT_EQ(space.offset, 0);
  EXPECT_EQ(space.line, 1u);
  EXPECT_EQ(space.column, 1u);
  EXPECT_EQ(space.context, " {}");
  EXPECT_EQ(space.context_offset, 0u);
  EXPECT_EQ(std::string(space.what()), std::string("JSON ParserException (E0016): ") +
                                           get_parse_result_description(ParseResult::ExpectedObjectStart) +
                                           " (Line 1, Column 1)\n\t {}\n\t^");

  const ParserException lineFeed = failureOf("\n{}");
  EXPECT_EQ(lineFeed.result, ParseResult::ExpectedObjectStart);
  EXPECT_EQ(lineFeed.line, 1u);
  EXPECT_EQ(lineFeed.column, 1u);
  EXPECT_EQ(lineFeed.context, "");  // the window is cut at its first line feed
}

// With no text at all the context line is still written, as a bare tab, and the caret stands at
// column 1.
TEST(ParserException, EmptyTextIsUnexpectedEnd) {
  const ParserException e = failureOf("");
  EXPECT_EQ(e.result, ParseResult::UnexpectedEnd);
  EXPECT_EQ(std::string(e.what()), std::string("JSON ParserException (E0019): ") +
                                       get_parse_result_description(ParseResult::UnexpectedEnd) +
                                       " (Line 1, Column 1)\n\t\n\t^");
}

// The space after the name is skipped, so the failure is on the digit at offset 5, which gives
// column 6 and five spaces before the caret.
TEST(ParserException, ColumnOfAFailureInsideTheLine) {
  const ParserException e = failureOf("{\"a\" 1}");
  EXPECT_EQ(e.result, ParseResult::ExpectedColon);
  EXPECT_EQ(e.column, 6u);
  EXPECT_EQ(e.context, "{\"a\" 1}");
  EXPECT_EQ(e.context_offset, 5u);
  EXPECT_NE(std::string(e.what()).find("(E0018)"), std::string::npos);
  EXPECT_NE(std::string(e.what()).find("\n\t     ^"), std::string::npos);
}

// Only line feeds start a new line. The third line begins at offset 11 and the digit stands at 15,
// hence column 15 - 11 + 1 = 5.
TEST(ParserException, CarriageReturnBelongsToThePreviousLine) {
  const std::string text = "{\r\n\"a\":1,\r\n\"b\" 2}";
  const ParserException e = failureOf(text);
  EXPECT_EQ(e.result, ParseResult::ExpectedColon);
  EXPECT_EQ(e.line, 3u);
  EXPECT_EQ(e.column, 5u);
  EXPECT_EQ(e.context, "\"b\" 2}");
  EXPECT_EQ(e.context_offset, 4u);

  const std::string two = "ab\r\ncd";
  auto [line, column, context, contextOffset] =
      ParserException::get_location_info(two.begin(), two.begin() + 2, two.end());
  EXPECT_EQ(line, 1u);
  EXPECT_EQ(column, 3u);
  EXPECT_EQ(context, "ab\r");
  EXPECT_EQ(contextOffset, 2u);
  std::tie(line, column, context, contextOffset) =
      ParserException::get_location_info(two.begin(), two.begin() + 4, two.end());
  EXPECT_EQ(line, 2u);
  EXPECT_EQ(column, 1u);
  EXPECT_EQ(context, "cd");
  EXPECT_EQ(contextOffset, 0u);
}

TEST(ParserException, LongLinesShowEightyBytesEachSide) {
  // The opening takes 6 bytes and the letters 193, so the backslash lands on offset 199 and the
  // window runs from 119 for 160 bytes.
  std::string text = "{\"a\":\"";
  for (int i = 0; i < 193; ++i) text += static_cast<char>('a' + i % 26);
  text += "\\q";  // InvalidEscape on the backslash, offset 199, column 200
  for (int i = 0; i < 200; ++i) text += 'z';
  text += "\"}";
  const ParserException e = failureOf(text);
  EXPECT_EQ(e.result, ParseResult::InvalidEscape);
  EXPECT_EQ(e.offset, 199);
  EXPECT_EQ(e.column, 200u);
  EXPECT_EQ(e.context_offset, 80u);
  EXPECT_EQ(e.context, text.substr(199 - 80, 160));
  const std::string what = e.what();
  // The last 82 bytes are the tab, 80 spaces and the caret.
  EXPECT_EQ(what.substr(what.size() - 82), "\t" + std::string(80, ' ') + "^");

  // Near the end of the text the window stops at the end; a line feed cuts it.
  const std::string tail = text.substr(0, 201) + "\nnext line";
  const auto [line, column, context, contextOffset] =
      ParserException::get_location_info(tail.begin(), tail.begin() + 199, tail.end());
  EXPECT_EQ(line, 1u);
  // The window would run to offset 279, but the line feed at 201 cuts it to 201 - 119 = 82 bytes.
  EXPECT_EQ(context, tail.substr(119, 82));
  EXPECT_EQ(contextOffset, 80u);
}

TEST(ParserException, FormatMessagePadsTheCode) {
  const std::string text = "abc";
  EXPECT_EQ(
      ParserException::format_message(text.begin(), text.begin() + 1, text.end(), ParseResult::NestingTooDeep, "msg"),
      "JSON ParserException (E0021): msg (Line 1, Column 2)\n\tabc\n\t ^");
  // The failure position may be the end of the text: offset 3 of three bytes gives column 4, and
  // the caret stands one past the last byte shown.
  const ParserException e(text.begin(), text.end(), text.end(), ParseResult::InvalidInteger, "m");
  EXPECT_EQ(e.offset, 3);
  EXPECT_EQ(e.column, 4u);
  EXPECT_EQ(e.context, "abc");
  EXPECT_STREQ(e.what(), "JSON ParserException (E0020): m (Line 1, Column 4)\n\tabc\n\t   ^");
}

}  // namespace
}  // namespace orvell::json
