// Allocation failures, injected systematically: the global operator new of this test
// binary fails at the Nth allocation of the calling thread once armed (N = 0, 1, 2, ...
// until a run completes without reaching N). It also counts them, for the parse that
// allocates only what its tree holds. The value model fixes what a failed
// assignment leaves behind; the reader lets failures propagate (or, inside "zqdata", end the object with
// UnexpectedEnd), the output stays unchanged, and no failure is swallowed. Leaks would show under the
// AddressSanitizer build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "json/parser.h"
#include "tests/json/json_test_util.h"

namespace {

thread_local long allocationsUntilFailure = -1;  // -1: never fail
thread_local long allocationsMade = 0;

}  // namespace

// The replacements pair operator new with malloc and operator delete with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (allocationsUntilFailure >= 0 && allocationsUntilFailure-- == 0) throw std::bad_alloc();
  ++allocationsMade;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace orvell::json {
namespace {

using test::dump;

// Arms the failure at the nth allocation for as long as it lives.
class FailAt {
 public:
  explicit FailAt(long n) { allocationsUntilFailure = n; }
  ~FailAt() { allocationsUntilFailure = -1; }
  FailAt(const FailAt&) = delete;
  FailAt& operator=(const FailAt&) = delete;
  static bool fired() { return allocationsUntilFailure < 0; }
};

TEST(AllocationFailure, AssignmentToAContainerLeavesBool) {
  const Value array(Array{Value(1.0), Value("a string longer than the small buffer")});
  for (long n = 0;; ++n) {
    Value target(2.5);
    bool threw = false;
    {
      FailAt failure(n);
      try {
        target = array;
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    if (!threw) {
      EXPECT_EQ(target, array);
      break;
    }
    EXPECT_EQ(target.which(), 2) << "after failing at allocation " << n;
  }
  EXPECT_EQ(dump(array), "[d1,\"a string longer than the small buffer\"]");  // source unchanged

  Value target(std::string("text"));
  Value source(Object{{"k", Value(1.0)}});
  {
    FailAt failure(0);
    EXPECT_THROW(target = std::move(source), std::bad_alloc);  // a new holder is needed
  }
  EXPECT_EQ(target.which(), 2);
}

TEST(AllocationFailure, AssignmentToAStringLeavesTheTargetUnchanged) {
  const Value text(std::string(100, 'x'));
  Value target(Array{Value(1.0)});
  {
    FailAt failure(0);
    EXPECT_THROW(target = text, std::bad_alloc);
  }
  EXPECT_EQ(dump(target), "[d1]");
}

// Every allocation of a parse fails in turn. A parse that returns normally must have read
// the whole document right: a failure swallowed on the way (in the type-name handling of a
// "zqtype" member, say) would show as lost or stale data reported as success.
TEST(AllocationFailure, ParseDocumentPropagatesAndKeepsTheOutput) {
  const char* const texts[] = {
      "{\"a\":[1,\"a string longer than the small buffer\",{\"b\":[true,null]}],"
      "\"o\":{\"zqdata\":[1,2],\"zqtype\":\"int64\"},"
      "\"p\":{\"zqtype\":\"uint8\",\"zqdata\":[3]},"
      "\"s\":\"\\u00e9 escaped and longer than sixteen bytes\"}",
      // The type name after the data: the data is read again typed.
      "{\"zqdata\":[1,-2,3],\"zqtype\":\"int32\"}",
      "{\"n\":{\"zqdata\":[4,5],\"k\":\"a string longer than the small buffer\",\"zqtype\":\"uint64\"}}",
      // Names the type-name rule ignores (no string, no integer type): the data stays plain.
      "{\"zqdata\":[1.5,2],\"zqtype\":\"double\"}",
      "{\"zqdata\":[1],\"zqtype\":5}",
      // Lists of points, one of them holding something else (read again on the general path).
      "{\"p\":[[1,2],[3.5,-4],[]],\"q\":[[1],[2,\"a string longer than the small buffer\"],[3]]}",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Object expected;
    parse_document(text, expected);
    for (long n = 0;; ++n) {
      SCOPED_TRACE(n);
      Object out{{"sentinel", Value(true)}};
      bool fired = false;
      try {
        {
          FailAt failure(n);
          parse_document(text, out);
          fired = FailAt::fired();
        }
        EXPECT_EQ(dump(out), dump(expected)) << (fired ? "a failed allocation was swallowed" : "");
      } catch (const std::bad_alloc&) {
        fired = true;
        EXPECT_EQ(dump(out), "{\"sentinel\":true}");
      } catch (const ParserException& e) {
        // Only the reading of a "zqdata" member turns a failure into a code.
        fired = true;
        EXPECT_EQ(e.result, ParseResult::UnexpectedEnd);
        EXPECT_EQ(dump(out), "{\"sentinel\":true}");
      }
      if (!fired) break;
    }
  }
}

// Once the thread's element lists have grown for a document, the same document again
// allocates exactly its tree: per array a buffer and a holder, per member a map node.
TEST(AllocationCount, AParseInSteadyStateAllocatesOnlyItsTree) {
  const int points = 20000;  // two numbers each: more than a small document's lists hold
  std::string text = "{\"p\":[";
  for (int i = 0; i < points; ++i) text += (i ? ",[" : "[") + std::to_string(i) + ".5,-" + std::to_string(i) + "]";
  text += "],\"a\":[1,[2],{\"k\":[3,4]}]}";
  Object out;
  parse_document(text, out);
  out.clear();
  const long before = allocationsMade;
  parse_document(text, out);
  const long made = allocationsMade - before;
  // "p": node, holder, buffer, and per point a buffer and a holder; "a": node, holder,
  // buffer, [2]'s holder and buffer, the object's holder and its node, [3,4]'s holder and buffer.
  EXPECT_EQ(made, 3 + 2 * points + 9);
  EXPECT_EQ(out.at("p").get<Array>().size(), static_cast<std::size_t>(points));
}

}  // namespace
}  // namespace orvell::json
