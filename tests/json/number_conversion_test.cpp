// The reader converts numbers on fast paths of its own (exact small mantissas, an
// extended-precision operation with a tie check, eight digits at a time); every one must
// give bit for bit the double that detail::string_to_double gives for the same text.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>

#include "interfaces/json/json_support.h"
#include "json/parser.h"

namespace orvell::json {
namespace {

// The number text read as parse_value reads it; fails the test on another result.
double readNumber(const std::string& text) {
  Value value;
  Iterator cursor = text.begin();
  EXPECT_EQ(parse_value(value, cursor, text.end(), false), ParseResult::Ok) << text;
  EXPECT_EQ(cursor, text.end()) << text;
  return value.is<double>() ? value.get<double>() : -12345.0;
}

void expectSameAsCompiledHalf(const std::string& text) {
  const double expected = detail::string_to_double(text.c_str());
  const double read = readNumber(text);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(expected))
      << text << ": read " << read << ", expected " << expected;
}

TEST(NumberConversion, EdgeTextsMatchTheCompiledHalf) {
  const char* const texts[] = {
      // zeros and signs
      "0", "-0", "0.0", "-0.0", "000", "-000e1", "0e9", "0.000000000000000000000000000001",
      // exact small cases and the 2^53 boundary
      "1", "-1", "9007199254740992", "9007199254740993", "9007199254740994", "9007199254740995",
      "18014398509481985", "123456789012345678", "1234567890123456789", "9999999999999999999",
      // 19 significant digits against 20 (leading zeros do not count)
      "0000000000001234567890123456789", "12345678901234567890", "0.00000012345678901234567891",
      // ties of double at the tie check's edge: decimal texts exactly halfway
      "9007199254740993e0", "4503599627370497.5", "2.2250738585072014e-308",
      "1.7976931348623157e308", "1.7976931348623159e308", "4.9406564584124654e-324", "1e-400",
      "1e400", "-1e400",
      // powers at the ends of both fast paths
      "1e22", "1e23", "1e27", "1e28", "1e-22", "1e-23", "1e-27", "1e-28", "123456789e-27",
      "9999999999999999999e27", "9999999999999999999e-27",
      // fraction and exponent forms, digit runs of and around eight bytes
      "3.14159265358979323846", "-65.613616999999977", "44.0196169999999", "12345678.12345678",
      "1234567.1", "12345678", "123456789", "0.12345678", "0.123456789", "1.5E+3", "1.5e-3",
      "2.5e+0", "0.1", "0.2", "0.3", "1.0000000000000002", "0.99999999999999994",
      "7.2057594037927933e16", "5e-324", "1e-7"};
  for (const char* text : texts) expectSameAsCompiledHalf(text);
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

}  // namespace
}  // namespace orvell::json
