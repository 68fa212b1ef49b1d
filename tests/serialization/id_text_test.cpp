// Identifier text form: the written form, reading it back, the texts the reader accepts
// beyond what is written, and independence from the process's global locale.
#include "serialization/id_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <locale>
#include <sstream>
#include <string>

namespace {

using orvell::msg_svc::exchange::IDType;
using orvell::msg_svc::serialization::toID;
using orvell::msg_svc::serialization::toJSON;

struct WrittenCase {
  long first;
  long second;
  const char* text;
};

const WrittenCase kWritten[] = {
    {31, 42, "0x1f 0x2a"},
    {0, 0, "0 0"},
    {0, 255, "0 0xff"},
    {-1, 0, "0xffffffffffffffff 0"},
    {1, -1, "0x1 0xffffffffffffffff"},
    {LONG_MAX, LONG_MIN, "0x7fffffffffffffff 0x8000000000000000"},
    {LONG_MIN + 1, -16, "0x8000000000000001 0xfffffffffffffff0"},
    {0x10, 0xabcdef, "0x10 0xabcdef"},
};

TEST(IdText, WritesTheTextFormAndReadsItBack) {
  for (const auto& c : kWritten) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(toJSON(IDType(c.first, c.second)), c.text);
    EXPECT_EQ(toID(c.text), IDType(c.first, c.second));
  }
}

// The written form is the one of formatted hexadecimal output with base prefix under the
// classic locale; check bit patterns that a hand-written converter tends to get wrong.
TEST(IdText, WritesWhatClassicHexStreamOutputWrites) {
  const long values[] = {0,
                         1,
                         9,
                         10,
                         15,
                         16,
                         255,
                         256,
                         0x7fff,
                         0x12345678,
                         LONG_MAX,
                         LONG_MIN,
                         -1,
                         -2,
                         -255,
                         -0x100000000L,
                         0x0f0f0f0f0f0f0f0fL};
  for (long a : values) {
    for (long b : {0L, a, -a - 1}) {
      std::ostringstream expected;
      expected.imbue(std::locale::classic());
      expected << std::hex << std::showbase << a << ' ' << b;
      EXPECT_EQ(toJSON(IDType(a, b)), expected.str());
      EXPECT_EQ(toID(expected.str()), IDType(a, b)) << expected.str();
    }
  }
}

struct ReadCase {
  const char* text;
  long first;
  long second;
};

TEST(IdText, ReadsLenientTextDeterministically) {
  const ReadCase cases[] = {
      // Prefix and letter case optional, any white space anywhere before a number.
      {"1f 2a", 31, 42},
      {"0X1F 0X2A", 31, 42},
      {"0x1f\t\n0x2a", 31, 42},
      {" \t\v\f\r\n0x1f \t\v\f\r\n0x2a", 31, 42},
      {"0x1F 0Xa", 31, 10},
      {"+0x1f +2a", 31, 42},
      // Signs.
      {"-0x10 0x1", -16, 1},
      {"-1 -0", -1, 0},
      {"-0x8000000000000000 0", LONG_MIN, 0},
      {"0x1 -0x7fffffffffffffff", 1, LONG_MIN + 1},
      // Leading zeros do not count towards the 64 bits.
      {"0x00000000000000000000001f 0002a", 31, 42},
      // A lone 0 is a number, not the start of a prefix.
      {"0 0x2a", 0, 42},
      {"00x5 0x1", 0, 0},  // "00" then "x5", which has no digits
      // Trailing text is ignored; a number ends at the first non-digit.
      {"0x1f 0x2a trailing words", 31, 42},
      {"0x1f 0x2azz", 31, 42},
      {"0x1f 0x2a 0x3", 31, 42},
      {"0x1fg 0x2a", 31, 0},  // the second number starts at 'g'
      {"0x1f,0x2a", 31, 0},
      // No digits: that number and every later one read as 0.
      {"", 0, 0},
      {"   ", 0, 0},
      {"zz 0x2a", 0, 0},
      {"0x 0x2a", 0, 0},
      {"0xg 0x2a", 0, 0},
      {"- 5 6", 0, 0},
      {"-", 0, 0},
      {"+0x", 0, 0},
      {"0x1f zz", 31, 0},
      // Text ending after the first number.
      {"0x5", 5, 0},
      {"0x5 ", 5, 0},
      {"-0x5\n", -5, 0},
      // Beyond 64 bits, or below the signed minimum: clamped, and reading stops.
      {"0x10000000000000000 0x1", LONG_MAX, 0},
      {"0xffffffffffffffffff 0x1", LONG_MAX, 0},
      {"0x1 0x10000000000000000", 1, LONG_MAX},
      {"-0x8000000000000001 0x1", LONG_MIN, 0},
      {"-0xffffffffffffffff 0x1", LONG_MIN, 0},
      {"-0x10000000000000000 0x1", LONG_MIN, 0},
      // Up to 64 bits without a sign: the two's-complement pattern.
      {"0xffffffffffffffff 0xFFFFFFFFFFFFFFFE", -1, -2},
      {"+0x8000000000000000 8000000000000000", LONG_MIN, LONG_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(toID(c.text), IDType(c.first, c.second));
  }
}

// Apart from the 64-bit patterns above the signed range and the numbers after a number
// out of range, the reader gives what classic formatted hexadecimal input gives.
TEST(IdText, ReadsLikeClassicHexStreamInputWithinTheSignedRange) {
  const char* texts[] = {"1f 2a",
                         "0X1F 0X2A",
                         " \t\v\f\r\n0x1f \t\v\f\r\n0x2a",
                         "+0x1f +2a",
                         "-0x10 0x1",
                         "-0x8000000000000000 0",
                         "0 0x2a",
                         "00x5 0x1",
                         "0x1fg 0x2a",
                         "0x1f,0x2a",
                         "",
                         "zz 0x2a",
                         "0x 0x2a",
                         "0xg 0x2a",
                         "- 5 6",
                         "0x1f zz",
                         "0x5",
                         "-0x5\n",
                         "0x00000000000000000000001f 0002a"};
  for (const char* text : texts) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    std::istringstream in{std::string(text)};
    in.imbue(std::locale::classic());
    long first = 0;
    long second = 0;
    in >> std::hex >> first >> second;
    EXPECT_EQ(toID(text), IDType(first, second));
  }
}

TEST(IdText, StopsAtAnEmbeddedNulByte) { EXPECT_EQ(toID(std::string("0x1f\0 0x2a", 10)), IDType(31, 0)); }

// A global locale that groups digits and uses another separator changes what iostreams
// write and accept; the identifier text must stay the classic one.
class GroupingPunct : public std::numpunct<char> {
 protected:
  char do_thousands_sep() const override { return '\''; }
  std::string do_grouping() const override { return "\1"; }
  char do_decimal_point() const override { return ','; }
};

class GlobalLocaleGuard {
 public:
  explicit GlobalLocaleGuard(const std::locale& locale) : previous_(std::locale::global(locale)) {}
  ~GlobalLocaleGuard() { std::locale::global(previous_); }
  GlobalLocaleGuard(const GlobalLocaleGuard&) = delete;
  GlobalLocaleGuard& operator=(const GlobalLocaleGuard&) = delete;

 private:
  std::locale previous_;
};

TEST(IdText, IgnoresTheGlobalLocale) {
  GlobalLocaleGuard guard(std::locale(std::locale::classic(), new GroupingPunct));
  {
    // The guard really changes default-constructed streams.
    std::ostringstream grouped;
    grouped << std::hex << std::showbase << 0x1234L;
    ASSERT_NE(grouped.str(), "0x1234");
  }
  for (const auto& c : kWritten) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(toJSON(IDType(c.first, c.second)), c.text);
    EXPECT_EQ(toID(c.text), IDType(c.first, c.second));
  }
  EXPECT_EQ(toID("0x1'2 0x3"), IDType(1, 0));
}

}  // namespace
