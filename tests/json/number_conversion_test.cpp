// The reader converts numbers on fast paths of its own (exact small mantissas, a product
// with the top half of a power of five, the full 128-bit power where that leaves the
// rounding open, eight digits at a time); every one must give bit for bit the double that
// detail::string_to_double gives for the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "interfaces/json/json_support.h"
#include "json/parser.h"

namespace orvell::json {
namespace {

// The number text read as parse_value reads it, with the given text after it; fails the
// test on another result or a cursor anywhere but at the number's end.
double readNumber(const std::string& text, const std::string& after = "") {
  const std::string document = text + after;
  Value value;
  Iterator cursor = document.begin();
  EXPECT_EQ(parse_value(value, cursor, document.end(), false), ParseResult::Ok) << text;
  EXPECT_EQ(cursor - document.begin(), static_cast<std::ptrdiff_t>(text.size())) << text;
  return value.is<double>() ? value.get<double>() : -12345.0;
}

// A number ends the text, or is followed by more of it (the reader takes the common forms
// without checks for the end where enough text is left).
void expectSameAsCompiledHalf(const std::string& text) {
  const double expected = detail::string_to_double(text.c_str());
  for (const char* after : {"", ", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]"}) {
    const double read = readNumber(text, after);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(expected))
        << text << after << ": read " << read << ", expected " << expected;
  }
}

TEST(NumberConversion, EdgeTextsMatchTheCompiledHalf) {
  const char* const texts[] = {
      // zeros and signs
      "0", "-0", "0.0", "-0.0", "000", "-000e1", "0e9", "0.000000000000000000000000000001",
      // exact small cases and the 2^53 boundary
      "1", "-1", "9007199254740992", "9007199254740993", "9007199254740994", "9007199254740995", "18014398509481985",
      "123456789012345678", "1234567890123456789", "9999999999999999999",
      // mantissas at and beside 2^63, where the normalising shift is zero, and beside 2^64
      "9223372036854775807", "9223372036854775808", "9223372036854775809", "9223372036854775808e-20",
      "9223372036854775807e15", "1844674407370955161e1", "9999999999999999999e-19",
      // 19 significant digits against 20 (leading zeros do not count)
      "0000000000001234567890123456789", "12345678901234567890", "0.00000012345678901234567891",
      // ties of double at the tie check's edge: decimal texts exactly halfway
      "9007199254740993e0", "4503599627370497.5", "2.2250738585072014e-308", "1.7976931348623157e308",
      "1.7976931348623159e308", "4.9406564584124654e-324", "1e-400", "1e400", "-1e400",
      // powers at the ends of both fast paths
      "1e22", "1e23", "1e27", "1e28", "1e-22", "1e-23", "1e-27", "1e-28", "123456789e-27", "9999999999999999999e27",
      "9999999999999999999e-27",
      // fraction and exponent forms, digit runs of and around eight bytes
      "3.14159265358979323846", "-65.613616999999977", "44.0196169999999", "12345678.12345678", "1234567.1", "12345678",
      "123456789", "0.12345678", "0.123456789", "1.5E+3", "1.5e-3", "2.5e+0", "0.1", "0.2", "0.3", "1.0000000000000002",
      "0.99999999999999994", "7.2057594037927933e16", "5e-324", "1e-7"};
  for (const char* text : texts) expectSameAsCompiledHalf(text);
}

// What a number-like text reads to, and where the reader stops.
struct NumberRead {
  ParseResult result;
  std::ptrdiff_t cursor;
  std::uint64_t bits;  // of the double read, 0 on failure
};

NumberRead readNumberLike(const std::string& document) {
  Value value;
  Iterator cursor = document.begin();
  const ParseResult result = parse_value(value, cursor, document.end(), false);
  const std::uint64_t bits = value.is<double>() ? std::bit_cast<std::uint64_t>(value.get<double>()) : 0;
  return {result, cursor - document.begin(), bits};
}

// Well-formed or not, a number-like text gives the same result and cursor whether it is
// near the end of the text (read with a check before every byte) or has plenty after it
// (its common forms read without those checks). Each tail ends in a byte no number takes.
TEST(NumberConversion, ResultsAndCursorsDoNotDependOnHowMuchTextFollows) {
  const std::string padding(40, ' ');
  const auto expectSame = [&padding](const std::string& text) {
    for (const char* tail : {"]", ",x", ".]", "e]", "E+]"}) {
      const NumberRead nearEnd = readNumberLike(text + tail);
      const NumberRead followed = readNumberLike(text + tail + padding);
      EXPECT_EQ(followed.result, nearEnd.result) << text << tail;
      EXPECT_EQ(followed.cursor, nearEnd.cursor) << text << tail;
      EXPECT_EQ(followed.bits, nearEnd.bits) << text << tail;
    }
  };
  const char* const texts[] = {"0",
                               "-0",
                               "7",
                               "-",
                               "--1",
                               "01",
                               "00.5",
                               "-012",
                               "0.",
                               "1.",
                               "-1.",
                               "1.e5",
                               ".5",
                               "1.5",
                               "0.5",
                               "-0.0",
                               "12.25e",
                               "12.25e+",
                               "12.25E-2",
                               "12e3",
                               "1234567",
                               "12345678",
                               "123456789",
                               "1234567.5",
                               "1.2345678",
                               "12.345678",
                               "1.23456789012345678",
                               "1.234567890123456789",
                               "1234567.123456789012",
                               "1234567.1234567890123",
                               "-65.613616999999977",
                               "43.420273000000009",
                               "0.0000000000000000001",
                               "9.999999999999999999"};
  for (const char* text : texts) expectSame(text);
  // Random texts over the bytes numbers are made of.
  std::mt19937_64 random(26);
  const char alphabet[] = "0123456789012345678901234567890123456789.-eE+";
  for (int i = 0; i < 50000; ++i) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 24);
    for (int k = 0; k < length; ++k) text += alphabet[random() % (sizeof alphabet - 1)];
    expectSame(text);
    if (HasFailure()) return;
  }
}

// Generated texts, many with 16 to 19 digits and exponents near the extended path's
// bounds, where a wrong rounding would show.
TEST(NumberConversion, GeneratedTextsMatchTheCompiledHalf) {
  std::mt19937_64 random(20261231);
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    if (random() % 4 == 0) text += '-';
    const int integerDigits = 1 + static_cast<int>(random() % 12);
    text += static_cast<char>('1' + random() % 9);
    for (int d = 1; d < integerDigits; ++d) text += static_cast<char>('0' + random() % 10);
    const int fractionDigits = static_cast<int>(random() % 12);
    if (fractionDigits > 0) {
      text += '.';
      for (int d = 0; d < fractionDigits; ++d) text += static_cast<char>('0' + random() % 10);
      // A trailing 5 makes ties of short mantissas more likely.
      if (random() % 3 == 0) text.back() = '5';
    }
    if (random() % 2 == 0) {
      text += 'e';
      text += std::to_string(static_cast<int>(random() % 64) - 32);
    }
    expectSameAsCompiledHalf(text);
    if (HasFailure()) return;
  }
}

// Shortest and 17-digit forms of random doubles over the whole range, and the decimal
// texts one unit of the 17th digit beside them.
TEST(NumberConversion, SeventeenDigitFormsOfRandomDoublesMatch) {
  std::mt19937_64 random(17);
  char buffer[64];
  for (int i = 0; i < 100000; ++i) {
    double value;
    do {
      value = std::bit_cast<double>(random());
    } while (!std::isfinite(value));
    std::snprintf(buffer, sizeof buffer, "%.17e", value);
    expectSameAsCompiledHalf(buffer);
    std::snprintf(buffer, sizeof buffer, "%.16e", value);
    std::string text = buffer;
    // The 17th significant digit moved by one up or down (when it is no 9 or 0).
    const auto digit = text.find('e') - 1;
    if (text[digit] != '9') {
      ++text[digit];
      expectSameAsCompiledHalf(text);
      --text[digit];
    }
    if (text[digit] != '0') {
      --text[digit];
      expectSameAsCompiledHalf(text);
    }
    if (HasFailure()) return;
  }
}

// The exact decimal text of n / 2^fractionBits (its digits are those of n * 5^fractionBits,
// made in 128 bits).
std::string exactText(std::uint64_t n, int fractionBits) {
  unsigned __int128 scaled = n;
  for (int i = 0; i < fractionBits; ++i) scaled *= 5;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(scaled % 10)));
    scaled /= 10;
  } while (scaled != 0);
  if (fractionBits == 0) return digits;
  while (digits.size() <= static_cast<std::size_t>(fractionBits)) digits.insert(0, 1, '0');
  digits.insert(digits.size() - static_cast<std::size_t>(fractionBits), 1, '.');
  return digits;
}

std::string withPoint(std::string text) { return text.find('.') == std::string::npos ? text + "." : text; }

// Texts exactly halfway between two neighbouring doubles (ties go to the even
// significand), and texts just above and below them, with 16 to 22 significant digits:
// on both sides of the 19-digit limit of the fast path, with exact powers of five
// (integers, and r * 2^j written with an exponent q where 5^q times the odd r is the
// 54-bit tie) and with inexact ones (fractions).
TEST(NumberConversion, HalfwayTextsAndTheirNeighboursMatch) {
  std::mt19937_64 random(2);
  for (int i = 0; i < 20000; ++i) {
    // An odd 54-bit number: halfway between two 53-bit significands.
    const std::uint64_t odd = ((std::uint64_t{1} << 53) | (random() >> 11)) | 1;
    const int fractionBits = static_cast<int>(random() % 5);
    const int scale = static_cast<int>(random() % 8);
    const std::string tie = exactText(odd << scale, fractionBits);
    expectSameAsCompiledHalf(tie);
    expectSameAsCompiledHalf(withPoint(tie) + "1");  // just above
    expectSameAsCompiledHalf(withPoint(tie) + "0000001");
    expectSameAsCompiledHalf(withPoint(exactText((odd << scale) - 1, fractionBits)) + "9");
    // A tie 5^q * r * 2^(q + j) written as r * 2^j with exponent q.
    const int q = 1 + static_cast<int>(random() % 22);
    std::uint64_t five = 1;
    for (int k = 0; k < q; ++k) five *= 5;
    const std::uint64_t low = (std::uint64_t{1} << 53) / five + 1;
    const std::uint64_t r = (low + random() % low) | 1;  // r * 5^q in [2^53, 2^54)
    const std::uint64_t a = r << (random() % 4);
    const std::string scaled = std::to_string(a) + "e" + std::to_string(q);
    expectSameAsCompiledHalf(scaled);
    expectSameAsCompiledHalf(std::to_string(a) + "1e" + std::to_string(q - 1));      // above
    expectSameAsCompiledHalf(std::to_string(a - 1) + "9e" + std::to_string(q - 1));  // below
    if (HasFailure()) return;
  }
}

// 17 to 19-digit texts within a few units of their last digit of the halfway point between two
// neighbouring doubles: there the bits under the rounding bit of the short product are
// all ones or all zeros, which only the full product with the power of five decides.
TEST(NumberConversion, NineteenDigitTextsBesideHalfwayPointsMatch) {
  if constexpr (std::numeric_limits<long double>::digits < 54) {
    GTEST_SKIP() << "long double cannot hold the halfway points here";
  } else {
    std::mt19937_64 random(54);
    char buffer[64];
    for (int i = 0; i < 50000; ++i) {
      // Every other value lies in [1/8, 2^23) and is written without an exponent, as
      // coordinates are: the reader's short form takes those.
      const bool fixed = i % 2 == 1;
      double value;
      do {
        value =
            fixed ? std::ldexp(1.0 + static_cast<double>(random() >> 11) * 0x1p-53, static_cast<int>(random() % 26) - 3)
                  : std::bit_cast<double>(random() >> 1);
      } while (!std::isfinite(value) || value == std::numeric_limits<double>::max());
      const long double halfway =
          (static_cast<long double>(value) + std::nextafter(value, std::numeric_limits<double>::infinity())) / 2;
      // 17 to 19 significant digits, the last one moved by up to two either way.
      const int digits = i % 4 < 2 ? 17 + static_cast<int>(random() % 3) : 19;
      if (fixed) {
        const int integerDigits = halfway < 1 ? 1 : static_cast<int>(std::floor(std::log10(halfway))) + 1;
        std::snprintf(buffer, sizeof buffer, "%.*Lf", std::max(1, digits - integerDigits), halfway);
      } else {
        std::snprintf(buffer, sizeof buffer, "%.*Le", digits - 1, halfway);
      }
      std::string text = buffer;
      expectSameAsCompiledHalf(text);
      const auto last = fixed ? text.size() - 1 : text.find('e') - 1;
      for (const int step : {-2, -1, 1, 2}) {
        const int moved = text[last] - '0' + step;
        if (moved < 0 || moved > 9) continue;
        std::string beside = text;
        beside[last] = static_cast<char>('0' + moved);
        expectSameAsCompiledHalf(beside);
      }
      if (HasFailure()) return;
    }
  }
}

// Where results leave the normal range: the smallest normal, subnormals, the halfway
// point below the smallest subnormal, the largest double and its overflow boundary.
TEST(NumberConversion, RangeEdgesMatch) {
  const char* const texts[] = {"2.2250738585072014e-308",
                               "2.2250738585072013e-308",
                               "2.2250738585072011e-308",
                               "2.2250738585072009e-308",
                               "2.225073858507201e-308",
                               "1e-308",
                               "1e-310",
                               "1e-320",
                               "4.9406564584124654e-324",
                               "4.9406564584124655e-324",
                               "2.4703282292062328e-324",
                               "2.4703282292062327e-324",
                               "2.4703282292062326e-324",
                               "3e-324",
                               "7.4e-324",
                               "1e-323",
                               "1e-324",
                               "1e-342",
                               "1e-343",
                               "9999999999999999999e-343",
                               "1234567890123456789e-326",
                               "1.7976931348623157e308",
                               "1.7976931348623158e308",
                               "1.7976931348623159e308",
                               "1.797693134862315807e308",
                               "1.797693134862315808e308",
                               "1.797693134862315709e308",
                               "17976931348623157e292",
                               "9999999999999999999e289",
                               "1e308",
                               "1e309",
                               "1e310",
                               "-1.7976931348623159e308",
                               "-4.9406564584124654e-324",
                               "-1e-400",
                               "0e400",
                               "0e-400",
                               "-0e400",
                               "0e-300",
                               "-0.000e-200",
                               "0e250",
                               "1e99999999999",
                               "1e-99999999999",
                               "0.0000000000000000000000001e330"};
  for (const char* text : texts) expectSameAsCompiledHalf(text);
  // The largest double, written with 19 digits.
  EXPECT_EQ(readNumber("1797693134862315708e290"), std::numeric_limits<double>::max());
}

// A bounded sweep of 19-digit mantissas over every decimal exponent the power table
// holds and some beyond it.
TEST(NumberConversion, NineteenDigitMantissasOverTheWholeRangeMatch) {
  std::mt19937_64 random(19);
  for (int exponent = -360; exponent <= 330; ++exponent) {
    for (int i = 0; i < 300; ++i) {
      std::string text = std::to_string(1000000000000000000 + random() % 9000000000000000000);
      if (i % 3 == 1) text.resize(1 + random() % 19);  // shorter mantissas too
      text += 'e';
      text += std::to_string(exponent);
      expectSameAsCompiledHalf(text);
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace orvell::json
