// toRouting's direct reader against the document reader it stands in front of: on every
// text, either the direct reader refuses it, or both give the same routing; and
// toRouting's outcome (routing, or exception type and message) is the document reader's.
// Texts come from a table of near misses, from every cut and byte change of writer texts
// (also with members reordered and white space between the tokens), and from random
// routings written by the writer and then reordered and spaced.
#include "routing/document_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/core/demangle.hpp>

#include "interfaces/json/json_support.h"
#include "json/parser.h"
#include "serialization/id_text.h"
#include "serialization/routing_serializer.h"

namespace {

using orvell::msg_svc::exchange::Address;
using orvell::msg_svc::exchange::IDType;
using orvell::msg_svc::exchange::Routing;
using orvell::msg_svc::serialization::RoutingSerializer;
namespace reading = orvell::msg_svc::routing;
namespace json = orvell::json;

// A routing, or the dynamic type and what() of the exception thrown instead.
struct Outcome {
  std::optional<Routing> routing;
  std::string failure;

  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    if (o.routing) {
      o.routing->toString(os, 0);
      return os;
    }
    return os << "threw " << o.failure;
  }
};

template <typename Read>
Outcome outcomeOf(Read&& read) {
  try {
    return {read(), {}};
  } catch (const std::exception& e) {
    return {std::nullopt, boost::core::demangle(typeid(e).name()) + ": " + e.what()};
  }
}

// The routing of fields as toRouting makes it.
Routing routingOf(const reading::Fields& fields) {
  return Routing(orvell::msg_svc::serialization::toID(std::string(fields.id)),
                 Address(std::string(fields.srcExchange), std::string(fields.srcQueue)),
                 Address(std::string(fields.dstExchange), std::string(fields.dstQueue)), fields.requestReply);
}

Outcome viaDocument(const std::string& text) {
  return outcomeOf([&] {
    json::Object document;
    return routingOf(reading::readDocument(text, document));
  });
}

Outcome viaToRouting(const std::string& text) {
  return outcomeOf([&] { return RoutingSerializer::toRouting(text); });
}

bool operator==(const reading::Fields& a, const reading::Fields& b) {
  return a.dstExchange == b.dstExchange && a.dstQueue == b.dstQueue && a.id == b.id && a.srcExchange == b.srcExchange &&
         a.srcQueue == b.srcQueue && a.requestReply == b.requestReply;
}

// What each reader made of one text: whether the writer's-layout matcher and the direct
// reader took it.
struct Taken {
  bool layout;
  bool direct;
};

// Checks text on every reader: whatever the writer's-layout matcher takes, the direct
// reader takes to the same fields; whatever the direct reader takes reads to the document
// reader's routing; toRouting's outcome is the document reader's.
Taken checkReaders(const std::string& text) {
  SCOPED_TRACE(testing::PrintToString(text));
  const Outcome general = viaDocument(text);
  EXPECT_EQ(viaToRouting(text), general);
  reading::Fields fields;
  const bool direct = reading::matchPlain(text, fields);
  if (direct) {
    EXPECT_EQ(outcomeOf([&] { return routingOf(fields); }), general);
  }
  reading::Fields layoutFields;
  const bool layout = reading::matchWriterLayout(text, layoutFields);
  if (layout) {
    EXPECT_TRUE(direct) << "the writer's layout taken, the direct reader refused it";
    EXPECT_TRUE(layoutFields == fields);
  }
  return {layout, direct};
}

// Checks text on every reader; returns whether the direct reader took it.
bool checkAgreement(const std::string& text) { return checkReaders(text).direct; }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("no " + from + " in " + text);
  return text.replace(at, from.size(), to);
}

// Some of the parser's white space bytes, or (mostly) none.
std::string spacing(std::mt19937_64& random) {
  static const char kWhitespace[] = {' ', '\t', '\n', '\v', '\f', '\r'};
  std::string out;
  if (random() % 2 == 0) return out;
  for (auto count = 1 + random() % 3; count > 0; --count) out += kWhitespace[random() % 6];
  return out;
}

// A document text's members as (name, value) texts, each written by the writer.
std::vector<std::pair<std::string, std::string>> memberTexts(const std::string& text) {
  json::Object document;
  json::parse_document(text, document);
  std::vector<std::pair<std::string, std::string>> members;
  for (const auto& [name, value] : document) {
    members.emplace_back(json::serialize(json::Value(name)), json::serialize(value));
  }
  return members;
}

// The members in the given order, with random white space between all tokens.
std::string joined(const std::vector<std::pair<std::string, std::string>>& members, std::mt19937_64& random) {
  std::string out = "{" + spacing(random);
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i != 0) out += "," + spacing(random);
    out += members[i].first + spacing(random) + ":" + spacing(random) + members[i].second + spacing(random);
  }
  return out + "}";
}

// The text with its members shuffled and spaced.
std::string reordered(const std::string& text, std::mt19937_64& random) {
  auto members = memberTexts(text);
  std::shuffle(members.begin(), members.end(), random);
  return joined(members, random);
}

const std::string kHead = R"({"dstExchange":"orders","dstQueue":"inbox","id":"0x1f 0x2a",)";
const std::string kTail = R"("srcExchange":"clients","srcQueue":"worker-7"})";
const std::string kNoReply = kHead + kTail;
const std::string kReplyFalse = kHead + R"("requestReply":false,)" + kTail;
const std::string kReplyTrue = kHead + R"("requestReply":true,)" + kTail;

TEST(RoutingFastPath, AgreesWithTheDocumentReaderOnCanonicalTextsAndNearMisses) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string text;
    bool canonical;
    bool layout = false;  // the writer's own layout
  };
  const Case cases[] = {
      // The writer's shape.
      {"requestReply false", kReplyFalse, true, true},
      {"requestReply true", kReplyTrue, true, true},
      {"no requestReply", kNoReply, true, true},
      {"all strings empty",
       R"({"dstExchange":"","dstQueue":"","id":"","requestReply":true,"srcExchange":"","srcQueue":""})", true, true},
      {"malformed identifier goes to toID", replaced(kReplyTrue, "0x1f 0x2a", "zz 0x2a"), true, true},
      {"identifier beyond the short-string buffer",
       replaced(kReplyTrue, "0x1f 0x2a", "0xffffffffffffffff 0x8000000000000000"), true, true},
      {"names beyond the short-string buffer", replaced(kNoReply, "worker-7", "worker-7-of-a-rather-long-pool-name"),
       true, true},
      {"names beyond one sixteen-byte step",
       replaced(replaced(kReplyTrue, "orders", std::string(40, 'o')), "worker-7", std::string(33, 'w')), true, true},
      {"non-ASCII and DEL bytes taken raw", replaced(kReplyFalse, "orders", "caf\xc3\xa9 \xff\xfe\xc3 \x7f /slash/"),
       true, true},
      {"names that look like members", replaced(kNoReply, "inbox", ",:{}[] true false null"), true, true},
      {"a name that looks like the next member", replaced(kNoReply, "inbox", R"(x\",\"id\":\"y)"), false},
      {"every white space byte between every token",
       "{ \t\n\v\f\r\"id\" \t\n\v\f\r: \t\n\v\f\r\"0x1f 0x2a\" \t\n\v\f\r,\r\n\"srcQueue\":\"q\","
       "\"srcExchange\":\"e\",\"requestReply\"\v:\ffalse\n,\"dstQueue\":\"\",\"dstExchange\":\"x\"\n}",
       true},
      {"an unused member with a string and one with true", kHead + R"("a":"b","c":true,)" + kTail, true},
      {"requestReply true, then a second one of the wrong kind",
       kHead + R"("requestReply":true,"requestReply":1,)" + kTail, false},
      {"a name twice, the second of the wrong kind", kHead + R"("id":5,)" + kTail, false},
      {"a name twice, the first of the wrong kind", R"({"id":5,)" + kNoReply.substr(1), false},
      {"zqtype alone", kHead + R"("zqtype":"int32",)" + kTail, false},
      {"white space other than the parser's", replaced(kReplyTrue, "{", "{\xa0"), false},
      {"white space before the colon of requestReply",
       replaced(kReplyTrue, "\"requestReply\":", "\"requestReply\"  :  "), true},
      // White space anywhere.
      {"space before", " " + kReplyTrue, false},
      {"space after", kReplyTrue + " ", false},
      {"line feed after", kReplyTrue + "\n", false},
      {"space after the brace", replaced(kReplyTrue, "{", "{ "), true},
      {"space before the colon", replaced(kReplyTrue, "\"dstQueue\":", "\"dstQueue\" :"), true},
      {"space after the colon", replaced(kReplyTrue, "\"dstQueue\":", "\"dstQueue\": "), true},
      {"tab after a comma", replaced(kReplyTrue, ",\"id\"", ",\t\"id\""), true},
      {"space before true", replaced(kReplyTrue, ":true", ": true"), true},
      {"space before the closing brace", replaced(kReplyTrue, "\"}", "\" }"), true},
      // Members out of order, repeated, extra or missing.
      {"srcQueue before srcExchange", kHead + R"("requestReply":true,"srcQueue":"worker-7","srcExchange":"clients"})",
       true},
      {"requestReply last", kHead + R"("srcExchange":"clients","srcQueue":"worker-7","requestReply":true})", true},
      {"id first",
       R"({"id":"0x1f 0x2a","dstExchange":"orders","dstQueue":"inbox","srcExchange":"clients","srcQueue":"worker-7"})",
       true},
      {"dstExchange twice", replaced(kReplyTrue, "{", R"({"dstExchange":"other",)"), true},
      {"requestReply twice", kHead + R"("requestReply":true,"requestReply":false,)" + kTail, true},
      {"requestReply twice, second not a boolean", kHead + R"("requestReply":false,"requestReply":"x",)" + kTail, true},
      {"extra member in the middle", kHead + R"("note":1,)" + kTail, false},
      {"extra member at the end", replaced(kReplyTrue, "\"}", R"(","zz":null})"), false},
      {"extra member spelled like requestReply", kHead + R"("RequestReply":true,)" + kTail, true},
      {"zqtype and zqdata members", kHead + R"("zqtype":"int32","zqdata":[1,2],)" + kTail, false},
      {"zqdata without zqtype", kHead + R"("zqdata":[1],)" + kTail, false},
      {"typed-number object as a name", replaced(kReplyTrue, R"("inbox")", R"({"zqtype":"int32","zqdata":[1]})"),
       false},
      {"no srcQueue", kHead + R"("srcExchange":"clients"})", false},
      {"no id", replaced(kReplyTrue, R"("id":"0x1f 0x2a",)", ""), false},
      {"id renamed", replaced(kReplyTrue, R"("id")", R"("ID")"), false},
      {"empty object", "{}", false},
      {"empty text", "", false},
      // Members of the wrong kind.
      {"requestReply a string", replaced(kReplyTrue, ":true", ":\"true\""), false},
      {"requestReply a number", replaced(kReplyTrue, ":true", ":1"), false},
      {"requestReply null", replaced(kReplyTrue, ":true", ":null"), false},
      {"requestReply TRUE", replaced(kReplyTrue, ":true", ":TRUE"), false},
      {"requestReply tru", replaced(kReplyTrue, ":true", ":tru"), false},
      {"requestReply truex", replaced(kReplyTrue, ":true", ":truex"), false},
      {"requestReply false then junk", replaced(kReplyFalse, ":false", ":falsey"), false},
      {"id a number", replaced(kReplyTrue, R"("0x1f 0x2a")", "31"), false},
      {"dstQueue null", replaced(kReplyTrue, R"("inbox")", "null"), false},
      {"srcExchange an array", replaced(kReplyTrue, R"("clients")", "[]"), false},
      {"srcQueue an object", replaced(kReplyTrue, R"("worker-7")", "{}"), false},
      // Escapes, which the parser decodes.
      {"escaped quote", replaced(kReplyTrue, "orders", R"(or\"ders)"), false},
      {"escaped backslash", replaced(kReplyTrue, "inbox", R"(in\\box)"), false},
      {"escaped slash", replaced(kReplyTrue, "clients", R"(cli\/ents)"), false},
      {"escaped line feed", replaced(kReplyTrue, "worker-7", R"(worker\n7)"), false},
      {"unicode escape", replaced(kReplyTrue, "orders", R"(caf\u00e9)"), false},
      {"surrogate pair", replaced(kReplyTrue, "orders", R"(\ud83d\ude00)"), false},
      {"unknown escape", replaced(kReplyTrue, "orders", R"(\x41)"), false},
      {"short unicode escape", replaced(kReplyTrue, "orders", R"(\u12)"), false},
      {"escape in the identifier", replaced(kReplyTrue, "0x1f 0x2a", R"(0x1f\t0x2a)"), false},
      {"backslash as the last byte", R"({"dstExchange":"or\)", false},
      // Raw control bytes, which the writer never leaves unescaped.
      {"raw tab", replaced(kReplyTrue, "orders", "or\tders"), true, true},
      {"raw line feed", replaced(kReplyTrue, "inbox", "in\nbox"), true, true},
      {"raw NUL", replaced(kReplyTrue, "clients", "cli\0ents"s), true, true},
      {"raw 0x1f in the identifier",
       replaced(kReplyTrue, "0x1f 0x2a",
                "0x1f\x1f"
                "0x2a"),
       true, true},
      {"backslash in the last name, past a sixteen-byte step",
       replaced(kReplyTrue, "worker-7", std::string(20, 'w') + "\\\\"), false},
      // Truncated, or bytes after the object.
      {"no closing brace", kReplyTrue.substr(0, kReplyTrue.size() - 1), false},
      {"unterminated last string", kReplyTrue.substr(0, kReplyTrue.size() - 2), false},
      {"second brace", kReplyTrue + "}", false},
      {"comma after", kReplyTrue + ",", false},
      {"NUL after", kReplyTrue + "\0"s, false},
      {"second object", kNoReply + "{}", false},
      {"array instead", "[" + kNoReply + "]", false},
      {"comment inside", replaced(kReplyTrue, "{", "{/**/"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Taken taken = checkReaders(c.text);
    EXPECT_EQ(taken.direct, c.canonical);
    EXPECT_EQ(taken.layout, c.layout);
  }
}

// Every cut and every single-byte change of the writer's texts: the shapes a table
// would miss (each boundary of each literal, each quote, the brace).
TEST(RoutingFastPath, AgreesOnEveryPrefixAndSingleByteChange) {
  const char replacements[] = {' ', '"', '\\', '\0', '\n', '}', '{', ',', ':', 'x', '\x80'};
  std::mt19937_64 random(7);
  // The writer's texts, and the same members in other orders with white space.
  std::vector<std::string> texts = {kReplyFalse, kReplyTrue, kNoReply};
  for (int i = 0; i < 3; ++i) texts.push_back(reordered(texts[static_cast<std::size_t>(i)], random));
  for (const std::string& text : texts) {
    for (std::size_t length = 0; length < text.size(); ++length) {
      EXPECT_FALSE(checkAgreement(text.substr(0, length)));
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
      for (const char byte : replacements) {
        std::string changed = text;
        changed[at] = byte;
        checkAgreement(changed);
        checkAgreement(std::string(text).insert(at, 1, byte));
      }
      checkAgreement(std::string(text).erase(at, 1));
    }
    if (HasFailure()) return;
  }
}

// Every order of the six members, with white space between the tokens: read directly, to
// the routing of the writer's text.
TEST(RoutingFastPath, ReadsEveryMemberOrderDirectly) {
  std::mt19937_64 random(720);
  const Routing expected = RoutingSerializer::toRouting(kReplyTrue);
  auto members = memberTexts(kReplyTrue);
  std::sort(members.begin(), members.end());
  int orders = 0;
  do {
    const std::string text = joined(members, random);
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_TRUE(checkAgreement(text));
    EXPECT_EQ(RoutingSerializer::toRouting(text), expected);
    ++orders;
    if (HasFailure()) return;
  } while (std::next_permutation(members.begin(), members.end()));
  EXPECT_EQ(orders, 720);
}

// Whether the writer leaves every byte of name as it is.
bool writtenRaw(const std::string& name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == '"' || byte == '\\') return false;
  }
  return true;
}

TEST(RoutingFastPath, RoundTripsRandomNamesThroughTheWriter) {
  const std::uint64_t seed = 20261231;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  const long extremes[] = {0, 1, -1, LONG_MIN, LONG_MAX, 31, 42};
  auto number = [&]() -> long {
    if (random() % 2 == 0) return extremes[random() % std::size(extremes)];
    return static_cast<long>(random());
  };
  // Half of the names use only bytes written raw, so that the direct reader sees
  // texts with all four names plain and not only those with an escape somewhere.
  auto name = [&](bool plain) {
    std::string text(random() % 24, '\0');
    for (char& c : text) {
      do {
        c = static_cast<char>(random() % 256);
      } while (plain && !writtenRaw(std::string(1, c)));
    }
    return text;
  };
  for (int i = 0; i < 4000; ++i) {
    const bool plain = random() % 2 == 0;
    const Routing routing(IDType(number(), number()), Address(name(plain), name(plain)),
                          Address(name(plain), name(plain)), random() % 2 == 0);
    const bool include = random() % 2 == 0;
    const std::string text = RoutingSerializer::toJSON(routing, include);
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(RoutingSerializer::toRouting(text), routing);
    const std::string shuffled = reordered(text, random);
    SCOPED_TRACE(testing::PrintToString(shuffled));
    EXPECT_EQ(RoutingSerializer::toRouting(shuffled), routing);
    EXPECT_EQ(viaDocument(shuffled), (Outcome{routing, {}}));
    const bool allRaw =
        writtenRaw(routing.getSource().getExchangeName()) && writtenRaw(routing.getSource().getQueueName()) &&
        writtenRaw(routing.getDestination().getExchangeName()) && writtenRaw(routing.getDestination().getQueueName());
    reading::Fields fields;
    for (const std::string* written : {&text, &shuffled}) {
      EXPECT_EQ(reading::matchPlain(*written, fields), allRaw);
      if (allRaw) {
        EXPECT_EQ(routingOf(fields), routing);
      }
    }
    // The writer's own text, when it escaped nothing, is the one-pass matcher's; the same
    // members reordered are not, unless the shuffle kept the order.
    EXPECT_EQ(reading::matchWriterLayout(text, fields), allRaw);
    if (allRaw) {
      EXPECT_EQ(routingOf(fields), routing);
    }
    if (shuffled != text) {
      EXPECT_FALSE(reading::matchWriterLayout(shuffled, fields));
    }
    if (HasFailure()) return;
  }
}

}  // namespace
