// Differential target: our reader against nlohmann/json. For every input that both accept
// as one object, they must agree on every string, boolean, null, array shape and number
// (compared as doubles). Where the two grammars differ on purpose, a rule decides:
// - duplicate member names: ours keeps the first member, so the reference tree keeps
//   every occurrence and the comparison takes the first;
// - leading zeros, raw control bytes in strings, words without a delimiter after them,
//   vertical tab and form feed as white space, malformed UTF-8 and unpaired surrogates:
//   only ours accepts these, so they never reach the comparison;
// - the document is an object from its first byte to its last: texts the reference
//   accepts with white space around the object, or with another kind of value, are
//   left out;
// - typed integer arrays: a "zqdata" member of an object with a "zqtype" member naming
//   an integer type holds 64-bit integers, saturated; ours may reject what the reference
//   reads as plain numbers there;
// - nesting deeper than max_nesting_depth: ours rejects it;
// - a raw NUL byte: the reference stops reading there, so such texts are left out.
// Anything else where ours rejects what the reference accepts is a finding too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/json_rules.h"
#include "json/parser.h"
#include "json/value.h"

namespace {

using orvell::json::Array;
using orvell::json::Object;
using orvell::json::ParseResult;
using orvell::json::ParserException;
using orvell::json::Value;

// The reference reader's view of a document, with every member occurrence kept.
struct Node {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsignedInteger = 0;
  double floating = 0;
  std::string text;               // a string's bytes, or a floating number's text
  std::vector<Node> items;        // array elements, or member values
  std::vector<std::string> keys;  // member names, every occurrence, in text order

  bool isNumber() const { return kind == Kind::Int || kind == Kind::Uint || kind == Kind::Float; }
  double asDouble() const {
    switch (kind) {
      case Kind::Int: return static_cast<double>(integer);
      case Kind::Uint: return static_cast<double>(unsignedInteger);
      default: return floating;
    }
  }
};

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;
  std::size_t maxDepth = 0;

  bool null() override { return add(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.kind = Node::Kind::Bool;
    n.boolean = v;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    Node n;
    n.kind = Node::Kind::Int;
    n.integer = v;
    return add(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.kind = Node::Kind::Uint;
    n.unsignedInteger = v;
    return add(std::move(n));
  }
  bool number_float(number_float_t v, const string_t& s) override {
    Node n;
    n.kind = Node::Kind::Float;
    n.floating = v;
    n.text = s;
    return add(std::move(n));
  }
  bool string(string_t& v) override {
    Node n;
    n.kind = Node::Kind::String;
    n.text = v;
    return add(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Node::Kind::Object); }
  bool key(string_t& k) override {
    keys_.back() = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool add(Node n) {
    if (open_.empty()) {
      root = std::move(n);
    } else if (open_.back().kind == Node::Kind::Array) {
      open_.back().items.push_back(std::move(n));
    } else {
      open_.back().keys.push_back(keys_.back());
      open_.back().items.push_back(std::move(n));
    }
    return true;
  }
  bool open(Node::Kind kind) {
    Node n;
    n.kind = kind;
    open_.push_back(std::move(n));
    keys_.emplace_back();
    maxDepth = std::max(maxDepth, open_.size());
    return true;
  }
  bool close() {
    Node n = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    return add(std::move(n));
  }

  std::vector<Node> open_;
  std::vector<std::string> keys_;
};

std::string input;  // for failure messages

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_json_differential: %s\n  input: %s\n", what.c_str(), orvell::fuzz::quoted(input).c_str());
  std::abort();
}

bool isIntegerText(const std::string& s) {
  std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The element that ours holds for a reference number in a typed array of the given
// signedness, or nothing when the number is no integer text (ours must then reject).
bool typedElement(const Node& n, bool isSigned, Value& out) {
  constexpr auto longMax = std::numeric_limits<long>::max();
  constexpr auto longMin = std::numeric_limits<long>::min();
  switch (n.kind) {
    case Node::Kind::Int:  // the reference uses it for negative numbers only
      out = isSigned ? Value(static_cast<long>(n.integer))
                     : Value(n.integer < 0 ? 0UL : static_cast<unsigned long>(n.integer));
      return true;
    case Node::Kind::Uint:
      out = isSigned
                ? Value(n.unsignedInteger > static_cast<std::uint64_t>(longMax) ? longMax
                                                                                : static_cast<long>(n.unsignedInteger))
                : Value(static_cast<unsigned long>(n.unsignedInteger));
      return true;
    case Node::Kind::Float: {
      // An integer text beyond 64 bits: ours saturates.
      if (!isIntegerText(n.text)) return false;
      const bool negative = n.text[0] == '-';
      if (isSigned)
        out = Value(negative ? longMin : longMax);
      else
        out = Value(negative ? 0UL : std::numeric_limits<unsigned long>::max());
      return true;
    }
    default: return false;
  }
}

void compare(const Value& ours, const Node& ref, const std::string& path);

void compareTypedArray(const Value& ours, const Node& ref, const std::string& name, const std::string& path) {
  if (ref.kind != Node::Kind::Array || !ours.is<Array>()) fail(path + ": typed data is no array on both sides");
  const auto& items = ours.get<Array>();
  if (items.size() != ref.items.size()) fail(path + ": typed array length differs");
  for (std::size_t i = 0; i < items.size(); ++i) {
    Value expected;
    if (!typedElement(ref.items[i], orvell::fuzz::isSignedTypeName(name), expected))
      fail(path + "[" + std::to_string(i) + "]: ours accepted a non-integer typed element");
    if (!(items[i] == expected)) fail(path + "[" + std::to_string(i) + "]: typed element differs");
  }
}

void compareObject(const Object& ours, const Node& ref, const std::string& path) {
  std::map<std::string, const Node*> first;
  std::size_t typeCount = 0, dataCount = 0;
  std::string typeName;
  bool anyValidType = false;
  for (std::size_t i = 0; i < ref.keys.size(); ++i) {
    const std::string& key = ref.keys[i];
    const Node& value = ref.items[i];
    if (key == "zqtype") {
      ++typeCount;
      if (value.kind == Node::Kind::String && orvell::fuzz::isIntegerTypeName(value.text)) {
        anyValidType = true;
        typeName = value.text;
      }
    }
    if (key == "zqdata") ++dataCount;
    first.emplace(key, &value);  // keeps the first occurrence
  }
  if (ours.size() != first.size()) fail(path + ": member count differs");
  for (const auto& [key, value] : first) {
    auto it = ours.find(key);
    if (it == ours.end()) fail(path + ": member missing: " + key);
    const std::string memberPath = path + "." + key;
    if (key == "zqdata" && anyValidType) {
      // With repeated typed members, which text and which name made the value is the
      // reader's reread rule; only a single pair has a reference answer.
      if (typeCount == 1 && dataCount == 1) compareTypedArray(it->second, *value, typeName, memberPath);
      continue;
    }
    compare(it->second, *value, memberPath);
  }
}

void compare(const Value& ours, const Node& ref, const std::string& path) {
  switch (ref.kind) {
    case Node::Kind::Null:
      if (!ours.is<orvell::json::Null>()) fail(path + ": null expected");
      return;
    case Node::Kind::Bool:
      if (!ours.is<bool>() || ours.get<bool>() != ref.boolean) fail(path + ": boolean differs");
      return;
    case Node::Kind::Int:
    case Node::Kind::Uint:
    case Node::Kind::Float:
      if (!ours.is<double>()) fail(path + ": number expected");
      if (!(ours.get<double>() == ref.asDouble()))
        fail(path + ": number differs: ours " + std::to_string(ours.get<double>()) + ", reference " +
             std::to_string(ref.asDouble()));
      return;
    case Node::Kind::String:
      if (!ours.is<std::string>() || ours.get<std::string>() != ref.text) fail(path + ": string differs");
      return;
    case Node::Kind::Array: {
      if (!ours.is<Array>()) fail(path + ": array expected");
      const auto& items = ours.get<Array>();
      if (items.size() != ref.items.size()) fail(path + ": array length differs");
      for (std::size_t i = 0; i < items.size(); ++i)
        compare(items[i], ref.items[i], path + "[" + std::to_string(i) + "]");
      return;
    }
    case Node::Kind::Object:
      if (!ours.is<Object>()) fail(path + ": object expected");
      compareObject(ours.get<Object>(), ref, path);
      return;
  }
}

// Whether some object of the tree carries typed members that make ours read its
// "zqdata" strictly.
bool hasTypedMembers(const Node& n) {
  if (n.kind == Node::Kind::Object) {
    bool data = false, type = false;
    for (std::size_t i = 0; i < n.keys.size(); ++i) {
      const Node& member = n.items[i];
      data = data || n.keys[i] == "zqdata";
      type = type || (n.keys[i] == "zqtype" && member.kind == Node::Kind::String &&
                      orvell::fuzz::isIntegerTypeName(member.text));
      if (hasTypedMembers(member)) return true;
    }
    return data && type;
  }
  for (const auto& item : n.items)
    if (hasTypedMembers(item)) return true;
  return false;
}

bool isTypedArrayFailure(ParseResult r) {
  return r == ParseResult::ExpectedArrayStart || r == ParseResult::InvalidInteger ||
         r == ParseResult::ExpectedCommaOrBracket || r == ParseResult::UnexpectedEnd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input.assign(reinterpret_cast<const char*>(data), size);
  if (input.empty() || input.front() != '{' || input.back() != '}') return 0;
  // The reference takes a raw NUL byte outside a string for the end of its input (and
  // rejects it inside one), so it would compare a prefix of the text.
  if (input.find('\0') != std::string::npos) return 0;

  TreeBuilder reference;
  if (!nlohmann::json::sax_parse(input, &reference)) return 0;
  if (reference.root.kind != Node::Kind::Object) return 0;

  Object ours;
  try {
    orvell::json::parse_document(input, ours);
  } catch (const ParserException& e) {
    if (e.result == ParseResult::NestingTooDeep && reference.maxDepth > orvell::json::max_nesting_depth) return 0;
    if (isTypedArrayFailure(e.result) && hasTypedMembers(reference.root)) return 0;
    fail(std::string("ours rejects a document the reference accepts: ") + e.what());
  }
  compare(Value(ours), reference.root, "$");
  return 0;
}
