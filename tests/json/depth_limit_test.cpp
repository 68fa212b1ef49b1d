// The nesting limit: deeply nested input fails with NestingTooDeep on
// the bracket or brace that exceeds max_nesting_depth, instead of exhausting the stack -
// also on a thread whose stack is only 256 KiB.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "json/parser.h"
#include "json/typed_array.h"

namespace orvell::json {
namespace {

// Runs work on a new thread with a stack of the given size and waits for it.
void runOnSmallStack(std::size_t stackBytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
  pthread_t thread;
  auto body = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

ParseResult documentResult(const std::string& text, long* offset = nullptr) {
  Object out;
  try {
    parse_document(text, out);
  } catch (const ParserException& e) {
    if (offset) *offset = e.offset;
    return e.result;
  }
  return ParseResult::Ok;
}

TEST(NestingLimit, IsAStated256Levels) {
  static_assert(max_nesting_depth == 256);
  EXPECT_STREQ(get_parse_result_description(ParseResult::NestingTooDeep), "Nesting too deep");
}

TEST(NestingLimit, AMillionBracketsFailCleanlyOnA256KiBStack) {
  const std::string text = "{\"a\":" + std::string(1'000'000, '[');
  ParseResult result = ParseResult::Ok;
  long offset = -1;
  std::string what;
  runOnSmallStack(256 * 1024, [&] {
    Object out;
    try {
      parse_document(text, out);
    } catch (const ParserException& e) {
      result = e.result;
      offset = e.offset;
      what = e.what();
    }
  });
  EXPECT_EQ(result, ParseResult::NestingTooDeep);
  // The object is level 1, so the 256th '[' (offset 5 + 255) is level 257.
  EXPECT_EQ(offset, 5 + 255);
  EXPECT_EQ(what.rfind("JSON ParserException (E0021): Nesting too deep (Line 1, Column 261)", 0), 0u);
}

TEST(NestingLimit, TheDeepestAllowedDocumentParsesOnA256KiBStack) {
  // 1 object + 127 arrays + 128 objects = 256 levels, alternating to use both readers.
  std::string open = "{\"a\":";
  std::string close = "}";
  for (int level = 2; level <= 256; ++level) {
    if (level % 2 == 0) {
      open += "[";
      close = "]" + close;
    } else {
      open += "{\"b\":";
      close = "}" + close;
    }
  }
  const std::string deepest = open + "1" + close;
  ParseResult result = ParseResult::UnexpectedEnd;
  runOnSmallStack(256 * 1024, [&] { result = documentResult(deepest); });
  EXPECT_EQ(result, ParseResult::Ok);

  // One level more fails on the extra bracket.
  const std::string tooDeep = open + "[1]" + close;
  long offset = -1;
  EXPECT_EQ(documentResult(tooDeep, &offset), ParseResult::NestingTooDeep);
  EXPECT_EQ(offset, static_cast<long>(open.size()));
}

TEST(NestingLimit, EdgesOfEachEntryPoint) {
  // parse_value starts at level 0: 256 arrays fit, the 257th '[' fails.
  for (const std::size_t depth : {std::size_t{255}, std::size_t{256}, std::size_t{257}}) {
    SCOPED_TRACE(depth);
    const std::string text = std::string(depth, '[') + std::string(depth, ']');
    Value out;
    Iterator cursor = text.begin();
    const ParseResult result = parse_value(out, cursor, text.end(), false);
    if (depth <= max_nesting_depth) {
      EXPECT_EQ(result, ParseResult::Ok);
      EXPECT_EQ(cursor, text.end());
    } else {
      EXPECT_EQ(result, ParseResult::NestingTooDeep);
      EXPECT_EQ(cursor - text.begin(), 256);
      EXPECT_EQ(out.which(), 0);
    }
  }
  // Objects count the same way.
  std::string objects;
  for (int i = 0; i < 257; ++i) objects += "{\"k\":";
  long offset = -1;
  EXPECT_EQ(documentResult(objects + "1" + std::string(257, '}'), &offset), ParseResult::NestingTooDeep);
  EXPECT_EQ(offset, 256 * 5);
  // A typed integer array is a level too.
  std::string typed = "{\"zqtype\":\"int8\",\"zqdata\":[1]}";
  for (int i = 0; i < 254; ++i) typed = "[" + typed + "]";  // zqdata's [ is level 257
  EXPECT_EQ(documentResult("{\"a\":" + typed + "}"), ParseResult::NestingTooDeep);
  EXPECT_EQ(documentResult("{\"a\":" + typed.substr(1, typed.size() - 2) + "}"), ParseResult::Ok);
}

}  // namespace
}  // namespace orvell::json
