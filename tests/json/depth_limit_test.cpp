// The nesting limit: deeply nested input fails with NestingTooDeep on
// the bracket or brace that exceeds max_nesting_depth, instead of exhausting the stack -
// also on a thread whose stack is only 256 KiB.
//
// The 256 KiB are what the reader gets to use. A sanitizer runtime keeps its own
// thread-local state on each new thread's stack (ThreadSanitizer's is about 768 KiB, and
// for a small requested stack it sizes the thread to that plus 128 KiB), so a thread asked
// for 256 KiB may leave much less. The helper measures what the runtime and the thread's
// start take, gives the thread that on top, and checks the stack it really has.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include "json/parser.h"
#include "json/typed_array.h"

namespace orvell::json {
namespace {

constexpr std::size_t kStatedStack = 256 * 1024;

// The stack left below the caller's frame on the calling thread, which must be a thread
// created by pthread_create (the main thread's stack has no fixed bottom).
std::size_t usableStackHere() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* lowest = nullptr;
  std::size_t size = 0;
  pthread_attr_getstack(&attributes, &lowest, &size);
  pthread_attr_destroy(&attributes);
  char here = 0;
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(&here) - reinterpret_cast<std::uintptr_t>(lowest));
}

struct ThreadRun {
  const std::function<void()>* work = nullptr;
  std::size_t usable = 0;    // the stack below the thread's body when it started
  std::size_t reported = 0;  // the size the thread reports for its stack
};

// Runs the run's work (if any) on a new thread of stackBytes and records its stack.
void runThread(std::size_t stackBytes, ThreadRun& run) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
  auto body = [](void* argument) -> void* {
    auto& self = *static_cast<ThreadRun*>(argument);
    self.usable = usableStackHere();
    pthread_attr_t own;
    if (pthread_getattr_np(pthread_self(), &own) == 0) {
      pthread_attr_getstacksize(&own, &self.reported);
      pthread_attr_destroy(&own);
    }
    if (self.work != nullptr) (*self.work)();
    return nullptr;
  };
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, body, &run);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(created, 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// Runs work on a new thread whose usable stack is the stated 256 KiB (to the page): a
// first, empty thread shows what the runtime keeps on a thread's stack, the second gets
// that on top.
void runOnSmallStack(const std::function<void()>& work) {
  ThreadRun probe;
  runThread(kStatedStack, probe);
  ASSERT_GT(probe.usable, 0u);
  ASSERT_GE(probe.reported, probe.usable);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t runtimeShare = probe.reported - probe.usable;
  const std::size_t size = (kStatedStack + runtimeShare + page - 1) / page * page;

  ThreadRun run;
  run.work = &work;
  runThread(size, run);
  // Neither less than stated nor, beyond the rounding to a page, more.
  EXPECT_GE(run.usable, kStatedStack) << "thread of " << size << " bytes";
  EXPECT_LT(run.usable, kStatedStack + page) << "thread of " << size << " bytes";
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
  runOnSmallStack([&] {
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
  runOnSmallStack([&] { result = documentResult(deepest); });
  EXPECT_EQ(result, ParseResult::Ok);

  // One level more fails on the extra bracket.
  const std::string tooDeep = open + "[1]" + close;
  long offset = -1;
  EXPECT_EQ(documentResult(tooDeep, &offset), ParseResult::NestingTooDeep);
  EXPECT_EQ(offset, static_cast<long>(open.size()));
}

TEST(NestingLimit, EdgesOfEachEntryPoint) {
  // parse_value starts at level 0: 256 arrays fit, the 257th '[' fails. An array of numbers
  // at the deepest level (inside an array, read on the numbers' own path) counts the same
  // as an empty one.
  struct Case {
    const char* inner;
    std::size_t depth;
  };
  for (const Case& c : {Case{"", 255}, Case{"", 256}, Case{"", 257}, Case{"1,2", 256}, Case{"1,2", 257}}) {
    SCOPED_TRACE(std::string(c.inner) + " at depth " + std::to_string(c.depth));
    const std::string text = std::string(c.depth, '[') + c.inner + std::string(c.depth, ']');
    Value out;
    Iterator cursor = text.begin();
    const ParseResult result = parse_value(out, cursor, text.end(), false);
    if (c.depth <= max_nesting_depth) {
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
