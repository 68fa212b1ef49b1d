// Includes its own header first to prove that it is self-contained.
#include "json/value.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/json/json_test_util.h"

namespace orvell::json {
namespace {

using test::dump;

// All alternatives have to fit in the space of one std::string plus eight bytes. With a 32-byte
// string that makes 40. A larger alternative stored inline, or an extra field, stops the build
// here.
static_assert(sizeof(Value) == 4 + 4 + sizeof(std::string));
// Fixes the number of each alternative at compile time. The tests below compare which() with these
// bare numbers, so reordering the alternatives would change the meaning of every such check.
static_assert(Value::index_of<Undefined> == 0 && Value::index_of<Null> == 1 && Value::index_of<bool> == 2 &&
              Value::index_of<double> == 3 && Value::index_of<std::string> == 4 && Value::index_of<Array> == 5 &&
              Value::index_of<Object> == 6 && Value::index_of<float> == 7 && Value::index_of<long> == 8 &&
              Value::index_of<unsigned long> == 9);

// Checks that the argument's exact type selects the alternative. The suffixes matter: 1.5 gives 3
// but 1.5f gives 7, and -1L gives 8 but 1UL gives 9.
TEST(Value, ConstructionPicksTheAlternative) {
  EXPECT_EQ(Value().which(), 0);  // Undefined, not Null
  EXPECT_EQ(Value(Undefined()).which(), 0);
  EXPECT_EQ(Value(Null()).which(), 1);
  EXPECT_EQ(Value(true).which(), 2);
  EXPECT_EQ(Value(1.5).which(), 3);
  EXPECT_EQ(Value(std::string("s")).which(), 4);
  // A literal decays to a pointer, and C++ prefers the built-in pointer-to-bool conversion over
  // the user-defined one to std::string. This check guards against a literal ending up as bool,
  // index 2.
  EXPECT_EQ(Value("literal").which(), 4);
  EXPECT_EQ(Value(Array{}).which(), 5);
  EXPECT_EQ(Value(Object{}).which(), 6);
  EXPECT_EQ(Value(1.5f).which(), 7);
  EXPECT_EQ(Value(-1L).which(), 8);
  EXPECT_EQ(Value(1UL).which(), 9);
}

// Changes the copy at several depths: a top-level string, an array element, a member of an object
// inside that array, the array's length and a new key. If any level were shared, the change would
// show in the dump of the source.
TEST(Value, CopyIsDeepAtEveryLevel) {
  Object inner{{"list", Value(Array{Value(1.0), Value(Object{{"k", Value("v")}})})}};
  const Value source(Object{{"inner", Value(inner)}, {"s", Value("text")}});
  Value copy(source);
  // get returns a reference to the stored container, so the edits below act on the copy itself and
  // not on a temporary.
  Object& copied = copy.get<Object>();
  copied["s"] = Value("changed");
  Array& list = copied["inner"].get<Object>()["list"].get<Array>();
  list[0] = Value(2.0);
  list[1].get<Object>()["k"] = Value("w");
  list.emplace_back(Null());
  copied["new"] = Value(true);
  EXPECT_EQ(dump(source), "{\"inner\":{\"list\":[d1,{\"k\":\"v\"}]},\"s\":\"text\"}");
  EXPECT_EQ(dump(copy), "{\"inner\":{\"list\":[d2,{\"k\":\"w\"},null]},\"new\":true,\"s\":\"changed\"}");
}

// A moved-from value keeps its kind, and its container is still there but empty, so get on it
// works and does not throw.
TEST(Value, MoveKeepsAnEmptyContainerInTheSource) {
  Value array(Array{Value(1.0), Value(2.0)});
  const Value movedArray(std::move(array));
  EXPECT_EQ(array.which(), 5);  // NOLINT(bugprone-use-after-move): the contract under test
  EXPECT_TRUE(array.get<Array>().empty());
  EXPECT_EQ(dump(movedArray), "[d1,d2]");

  Value object(Object{{"a", Value(1.0)}});
  const Value movedObject(std::move(object));
  EXPECT_EQ(object.which(), 6);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(object.get<Object>().empty());
  EXPECT_EQ(dump(movedObject), "{\"a\":d1}");

  // One hundred characters are too many for the small buffer inside common std::string
  // implementations, so the move has to deal with heap storage.
  Value text(std::string(100, 'x'));
  const Value movedText(std::move(text));
  // Only the kind is checked for the source, since the standard leaves the content of a moved-from
  // std::string unspecified.
  EXPECT_EQ(text.which(), 4);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(movedText.get<std::string>(), std::string(100, 'x'));
}

TEST(Value, SameAlternativeMoveAssignmentExchangesContainers) {
  Value target(Array{Value(1.0)});
  Value source(Array{Value(2.0), Value(3.0)});
  // The address is taken before the assignment. Finding it in the target afterwards proves that
  // the container itself changed hands and that its elements were neither copied nor moved one by
  // one.
  const Array* const sourceHolder = &source.get<Array>();
  target = std::move(source);
  EXPECT_EQ(&target.get<Array>(), sourceHolder);
  EXPECT_EQ(dump(target), "[d2,d3]");
  // The source now holds the target's former array, so those elements live on until the source is
  // destroyed or assigned again. This differs from move construction, which leaves the source
  // empty.
  EXPECT_EQ(dump(source), "[d1]");  // NOLINT(bugprone-use-after-move)
}

// Replaces a value by one of another kind in several steps, from array to string to object to
// number, and finally by one of the same kind.
TEST(Value, AssignmentAcrossAlternatives) {
  Value value(Array{Value(1.0), Value(Object{{"a", Value(2.0)}})});
  value = Value("text");
  EXPECT_EQ(value.which(), 4);
  EXPECT_EQ(value.get<std::string>(), "text");
  const Value object(Object{{"k", Value(Array{Value(Null())})}});
  value = object;
  EXPECT_EQ(dump(value), "{\"k\":[null]}");
  value = Value(7UL);
  EXPECT_EQ(dump(value), "u7");
  Value copyTarget(Array{Value(1.0), Value(2.0), Value(3.0)});
  // Both sides are arrays and the right one is a temporary. The target goes from three elements to
  // one, so any element left over from before would show in the dump.
  copyTarget = Value(Array{Value("x")});
  EXPECT_EQ(dump(copyTarget), "[\"x\"]");
}

TEST(Value, ObjectKeepsTheFirstMemberAndSortsKeysBytewise) {
  Object object;
  object.emplace("a", Value(1.0));
  // The key already exists, so emplace changes nothing and 1.0 stays. The parser table's rows with
  // repeated names show the same first-member rule.
  object.emplace("a", Value(2.0));
  EXPECT_EQ(object.at("a").get<double>(), 1.0);
  const Object fromList{{"x", Value(1.0)}, {"x", Value(2.0)}};
  EXPECT_EQ(fromList.at("x").get<double>(), 1.0);

  Object indexed;
  // Indexing a missing key inserts it with an Undefined value, so even a lookup makes the object
  // grow to size 1. Use at() where the object must not change.
  EXPECT_EQ(indexed["missing"].which(), 0);
  EXPECT_EQ(indexed.size(), 1u);
  try {
    (void)indexed.at("absent");
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    // Pins the exact text that libstdc++ gives for a missing key in std::map, so another standard
    // library may fail here.
    EXPECT_STREQ(e.what(), "map::at");
  }

  // Keys are ordered by unsigned byte value: B (0x42), a (0x61), z (0x7a), then 0xc3. Comparing
  // bytes as signed would put the last key first. A prefix sorts before the longer key, hence a,
  // ab, abc.
  Object order{{"abc", Value()}, {"a", Value()},        {"B", Value()},
               {"ab", Value()},  {"\xc3\xa9", Value()}, {"z", Value()}};
  std::vector<std::string> keys;
  for (const auto& member : order) keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "ab", "abc", "z", "\xc3\xa9"}));

  Object routing{{"id", Value("")},          {"dstExchange", Value("")}, {"dstQueue", Value("")},
                 {"srcExchange", Value("")}, {"srcQueue", Value("")},    {"requestReply", Value(true)}};
  keys.clear();
  for (const auto& member : routing) keys.push_back(member.first);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"dstExchange", "dstQueue", "id", "requestReply", "srcExchange", "srcQueue"}));
}

TEST(Value, GetIsStrictAndNamesBothKinds) {
  struct Case {
    Value value;
    std::string message;  // of get<std::string>() or, for a string, get<bool>()
  };
  // The expected messages are built from the traits names, so renaming a kind does not break this
  // table. Only the wording around the names is fixed.
  const std::string toString = std::string(" to ") + traits<std::string>::name;
  const std::vector<Case> cases = {
      {Value(), std::string("invalid conversion: ") + traits<Undefined>::name + toString},
      {Value(Null()), std::string("invalid conversion: ") + traits<Null>::name + toString},
      {Value(true), std::string("invalid conversion: ") + traits<bool>::name + toString},
      {Value(1.0), std::string("invalid conversion: ") + traits<double>::name + toString},
      {Value(Array{}), std::string("invalid conversion: ") + traits<Array>::name + toString},
      {Value(Object{}), std::string("invalid conversion: ") + traits<Object>::name + toString},
      {Value(1.0f), std::string("invalid conversion: ") + traits<float>::name + toString},
      {Value(1L), std::string("invalid conversion: ") + traits<long>::name + toString},
      {Value(1UL), std::string("invalid conversion: ") + traits<unsigned long>::name + toString},
  };
  for (const Case& c : cases) {
    try {
      (void)c.value.get<std::string>();
      ADD_FAILURE() << "no exception for " << c.value.which();
    } catch (const std::runtime_error& e) {
      // One side is a std::string, so the characters are compared and not the pointers.
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(std::string(traits<double>::name), "double");
  // A string needs its own check with another target type, because get<std::string> on it
  // succeeds. The text "true" is not converted to a bool either.
  try {
    (void)Value("true").get<bool>();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), std::string("invalid conversion: ") + traits<std::string>::name + " to " + traits<bool>::name);
  }
  // No alternative converts into another, not even between the number kinds.
  EXPECT_THROW((void)Value(1.0).get<long>(), std::runtime_error);
  EXPECT_THROW((void)Value(1L).get<double>(), std::runtime_error);
  // Null and Undefined are separate kinds, and one cannot be read as the other.
  EXPECT_THROW((void)Value(Null()).get<Undefined>(), std::runtime_error);
  EXPECT_EQ(Value(true).get<bool>(), true);
  EXPECT_EQ(Value("s").get<std::string>(), "s");
  EXPECT_EQ(Value(-3L).get<long>(), -3);
}

// The conversion error names both kinds, which only helps if no two names are equal.
TEST(Value, TheTenKindNamesAreDistinct) {
  const std::vector<std::string> names = {traits<Undefined>::name,    traits<Null>::name,        traits<bool>::name,
                                          traits<double>::name,       traits<std::string>::name, traits<Array>::name,
                                          traits<Object>::name,       traits<float>::name,       traits<long>::name,
                                          traits<unsigned long>::name};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_FALSE(names[i].empty());
    // Starting at i + 1 compares each pair once, 45 pairs for ten names, and never a name with
    // itself.
    for (std::size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);
  }
}

}  // namespace
}  // namespace orvell::json
