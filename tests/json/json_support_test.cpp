// Tests of the stand-in of the JSON library's compiled half (interfaces/json/): the
// writer, read back by this library's parser, and the conversions the parser calls.
// Includes its own header first to prove that it is self-contained.
#include "interfaces/json/json_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "json/parser.h"
#include "tests/json/json_test_util.h"

namespace orvell::json {
namespace {

using test::dump;

Object roundTrip(const Object& object) {
  Object back;
  parse_document(serialize(Value(object)), back);
  return back;
}

TEST(Serialize, CompactInMapOrder) {
  const Object routing{{"id", Value("0x1 0x2")},   {"dstExchange", Value("ex")}, {"dstQueue", Value("q")},
                       {"srcExchange", Value("")}, {"srcQueue", Value("")},      {"requestReply", Value(true)}};
  EXPECT_EQ(serialize(Value(routing)),
            "{\"dstExchange\":\"ex\",\"dstQueue\":\"q\",\"id\":\"0x1 0x2\",\"requestReply\":true,"
            "\"srcExchange\":\"\",\"srcQueue\":\"\"}");
  EXPECT_EQ(serialize(Value(Object{})), "{}");
  EXPECT_EQ(serialize(Value(Array{})), "[]");
  EXPECT_EQ(serialize(Value(Array{Value(Null()), Value(false), Value(), Value(-5L),
                                  Value(std::numeric_limits<unsigned long>::max()), Value(1.5f)})),
            "[null,false,null,-5,18446744073709551615,1.5]");
  EXPECT_EQ(serialize(Value(std::nan(""))), "null");
  EXPECT_EQ(serialize(Value(-std::numeric_limits<double>::infinity())), "null");
}

TEST(Serialize, StringsRoundTripByteForByte) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  const Object object{{"quotes", Value("say \"hi\"")},
                      {"backslashes", Value("C:\\dir\\\\file\\")},
                      {"control", Value(std::string("\0\x01\b\f\n\r\t\x1f\x7f", 10))},
                      {"utf8", Value("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \xe6\x97\xa5\xe6\x9c\xac")},
                      {"invalid utf8", Value("\xff\xfe\xc3\x28")},
                      {"every byte", Value(everyByte)},
                      {everyByte, Value("key with every byte")},
                      {"", Value("")}};
  const std::string text = serialize(Value(object));
  for (const char c : text) {
    EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "raw control byte in the text";
  }
  EXPECT_EQ(serialize(Value(std::string("a\"b\\c\x01\n", 7))), "\"a\\\"b\\\\c\\u0001\\n\"");
  EXPECT_EQ(roundTrip(object), object);
}

// The escaped text of one string, byte by byte: what the writer's wide scans must give.
std::string escapedByteByByte(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 15];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Strings of every length around the scans' word sizes (4, 8, 16), with the bytes next to
// the escaped ranges at every position, as values and as keys.
TEST(Serialize, EscapesEveryByteThatNeedsItAtEveryPositionAndLength) {
  const char bytes[] = {'a',    '"',    '\\',   '\0', '\x1f', ' ',    '!',    '#',    '[',   ']',
                        '\x7f', '\x80', '\xff', '\n', '\t',   '\x01', '\x5b', '\x5d', '\x21'};
  std::mt19937_64 random(16);
  for (std::size_t length = 0; length <= 40; ++length) {
    for (int round = 0; round < 200; ++round) {
      std::string text(length, 'x');
      // Mostly plain text with one or two interesting bytes, sometimes all random.
      if (round % 4 == 0) {
        for (char& c : text) c = bytes[random() % std::size(bytes)];
      } else if (length > 0) {
        text[random() % length] = bytes[random() % std::size(bytes)];
        if (round % 2 == 0) text[random() % length] = bytes[random() % std::size(bytes)];
      }
      SCOPED_TRACE(dump(text));
      const std::string expected = escapedByteByByte(text);
      ASSERT_EQ(serialize(Value(text)), expected);
      ASSERT_EQ(serialize(Value(Object{{text, Value(true)}})), "{" + expected + ":true}");
      ASSERT_EQ(serialize(Value(Array{Value(text), Value("a\n")})), "[" + expected + ",\"a\\n\"]");
    }
  }
}

// The bytes that need an escape (the control bytes at both ends of their range and those
// with a short form) and bytes next to them ('!', '#', '[', ']', ' ', DEL, UTF-8 lead and
// continuation bytes), alone in plain text at every position of every length up to three
// sixteen-byte words, so that each word and overlapping tail of the writer's copy sees
// each of them in each of its lanes; with a plain string after it, and one before it.
TEST(Serialize, EscapesEachByteAtEachPositionOfEachLength) {
  const char special[] = "\0\x01\b\t\n\f\r\x1f\"\\ !#[]\x7f\x80\xbf\xc3\xe2\xf0\xff";
  for (std::size_t length = 1; length <= 49; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const char byte : std::string_view(special, sizeof special - 1)) {
        std::string text(length, 'x');
        text[at] = byte;
        SCOPED_TRACE(dump(text));
        const std::string expected = escapedByteByByte(text);
        ASSERT_EQ(serialize(Value(text)), expected);
        ASSERT_EQ(serialize(Value(Array{Value(text), Value("plain")})), "[" + expected + ",\"plain\"]");
        // The empty key comes first in the map's order.
        ASSERT_EQ(serialize(Value(Object{{"", Value(1L)}, {text, Value(false)}})), "{\"\":1," + expected + ":false}");
      }
    }
  }
  // A UTF-8 sequence across the words' edges is copied whole.
  for (std::size_t at = 0; at + 4 <= 40; ++at) {
    std::string text(40, 'y');
    text.replace(at, 4, "\xf0\x9f\x98\x80");
    ASSERT_EQ(serialize(Value(text)), "\"" + text + "\"");
  }
}

// Short texts are written into a buffer of 1 KiB on the stack, longer ones into a string
// sized first: texts of every length around that edge, ending in a string, an escaped
// string, a number or nested brackets, are the same text either way.
TEST(Serialize, TextsAroundTheShortBufferEdge) {
  for (std::size_t pad = 960; pad <= 1060; ++pad) {
    const std::string filler(pad, 'p');
    SCOPED_TRACE(pad);
    ASSERT_EQ(serialize(Value(Array{Value(filler), Value("tail")})), "[\"" + filler + "\",\"tail\"]");
    ASSERT_EQ(serialize(Value(Array{Value(filler), Value("a\"b\n")})), "[\"" + filler + "\",\"a\\\"b\\n\"]");
    ASSERT_EQ(serialize(Value(Array{Value(filler + "\x01")})), "[\"" + filler + "\\u0001\"]");
    ASSERT_EQ(serialize(Value(Object{{filler, Value(1.0 / 3)}})), "{\"" + filler + "\":0.3333333333333333}");
    ASSERT_EQ(serialize(Value(Object{{filler, Value(-1234567890123L)}})), "{\"" + filler + "\":-1234567890123}");
    ASSERT_EQ(serialize(Value(Array{Value(filler), Value(Array{Value(Object{{"k", Value(Array{})}})})})),
              "[\"" + filler + "\",[{\"k\":[]}]]");
    ASSERT_EQ(serialize(Value(Array{Value(filler), Value(Null()), Value(true)})), "[\"" + filler + "\",null,true]");
  }
}

TEST(Serialize, DoublesInTheShortestTextThatReadsBack) {
  EXPECT_EQ(serialize(Value(0.1)), "0.1");
  EXPECT_EQ(serialize(Value(100.0)), "100");
  EXPECT_EQ(serialize(Value(1e21)), "1e+21");
  EXPECT_EQ(serialize(Value(-0.0)), "-0");
  EXPECT_EQ(serialize(Value(5e-324)), "5e-324");
  EXPECT_EQ(serialize(Value(1.0 / 3)), "0.3333333333333333");

  // A fixed pseudo-random sample of bit patterns, plus the edges.
  Array numbers{Value(0.0),
                Value(-0.0),
                Value(std::numeric_limits<double>::max()),
                Value(std::numeric_limits<double>::min()),
                Value(std::numeric_limits<double>::denorm_min()),
                Value(123456789.125),
                Value(9007199254740993.0),
                Value(0.30000000000000004)};
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  while (numbers.size() < 5000) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double d;
    std::memcpy(&d, &state, sizeof d);
    if (std::isfinite(d)) numbers.emplace_back(d);
    numbers.emplace_back(static_cast<double>(state % 1000000) / 1000.0);
  }
  const Object back = roundTrip(Object{{"n", Value(numbers)}});
  const Array& read = back.at("n").get<Array>();
  ASSERT_EQ(read.size(), numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const double expected = numbers[i].get<double>();
    const double actual = read[i].get<double>();
    EXPECT_EQ(std::memcmp(&expected, &actual, sizeof expected), 0)
        << i << ": " << serialize(numbers[i]) << " read back as " << serialize(read[i]);
  }
}

TEST(Serialize, TypedIntegersReadBackAsTypedArrays) {
  const Object object{
      {"zqtype", Value("int64")},
      {"zqdata", Value(Array{Value(-9223372036854775807L - 1), Value(0L), Value(9223372036854775807L)})}};
  EXPECT_EQ(dump(roundTrip(object)),
            "{\"zqdata\":[i-9223372036854775808,i0,i9223372036854775807],\"zqtype\":\"int64\"}");
}

TEST(ParseResultDescription, ShortAndDistinctPerCode) {
  std::set<std::string> seen;
  for (int code = 0; code <= 21; ++code) {
    if (code == 3 || code == 4 || code == 7 || code == 9 || code == 10) continue;
    const char* text = get_parse_result_description(static_cast<ParseResult>(code));
    ASSERT_NE(text, nullptr);
    EXPECT_GT(std::strlen(text), 0u);
    EXPECT_LT(std::strlen(text), 40u);
    EXPECT_TRUE(seen.insert(text).second) << "repeated description " << text;
  }
  EXPECT_STREQ(get_parse_result_description(static_cast<ParseResult>(99)), "Unknown parse result");
}

TEST(StringToDouble, NearestDoubleWithoutTheLocale) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"0", 0.0},
      {"007", 7.0},
      {"-0", -0.0},
      {"1.5", 1.5},
      {"0.1", 0.1},
      {"1e2", 100.0},
      {"1E+2", 100.0},
      {"25e-1", 2.5},
      {"9007199254740993", 9007199254740992.0},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"1e400", std::numeric_limits<double>::infinity()},
      {"-1e400", -std::numeric_limits<double>::infinity()},
      {"123456789e301", std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0.0001e-320", 0.0},
      {"1000e-326", 1e-323},
  };
  for (const Case& c : cases) {
    const double actual = detail::string_to_double(c.text);
    EXPECT_EQ(std::memcmp(&actual, &c.value, sizeof actual), 0) << c.text << " gave " << actual;
  }
}

TEST(U16ToU8, UnitsPairsAndReplacement) {
  struct Case {
    char16_t units[2];
    int count;
    std::string bytes;
  };
  const Case cases[] = {
      {{0x41, 0}, 1, "A"},
      {{0x00, 0}, 1, std::string(1, '\0')},
      {{0x7F, 0}, 1, "\x7f"},
      {{0x80, 0}, 1, "\xc2\x80"},
      {{0x7FF, 0}, 1, "\xdf\xbf"},
      {{0x800, 0}, 1, "\xe0\xa0\x80"},
      {{0xFFFF, 0}, 1, "\xef\xbf\xbf"},
      {{0xD83D, 0xDE00}, 2, "\xf0\x9f\x98\x80"},
      {{0xDBFF, 0xDFFF}, 2, "\xf4\x8f\xbf\xbf"},
      {{0xD800, 0xDC00}, 2, "\xf0\x90\x80\x80"},
      // Unpaired or malformed surrogates become U+FFFD, unit by unit.
      {{0xD800, 0}, 1, "\xef\xbf\xbd"},
      {{0xDC00, 0}, 1, "\xef\xbf\xbd"},
      {{0xD800, 0x41},
       2,
       "\xef\xbf\xbd"
       "A"},
      {{0xD800, 0xD800}, 2, "\xef\xbf\xbd\xef\xbf\xbd"},
      {{0xDC00, 0xD800}, 2, "\xef\xbf\xbd\xef\xbf\xbd"},
      {{0x41, 0}, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::u16_to_u8(c.units, c.count), c.bytes)
        << std::hex << static_cast<unsigned>(c.units[0]) << " " << static_cast<unsigned>(c.units[1]);
  }
}

TEST(GetUtf8String, CopiesTheRange) {
  const std::string text =
      "ab\xc3\xa9"
      "cd";
  EXPECT_EQ(detail::get_utf8_string(text.begin() + 1, text.end() - 1),
            "b\xc3\xa9"
            "c");
  EXPECT_EQ(detail::get_utf8_string(text.begin(), text.begin()), "");
}

}  // namespace
}  // namespace orvell::json
