// The JSON reader's numbers: Reader::number and the conversion behind it. Every text gives
// the nearest double (ties to even), with the result and cursor of the general reader.
//
// - Where 26 bytes of text are left, the common forms (at most 19 digits, no exponent, an
//   integer part under 8 digits before a fraction) are read with that one check for the end:
//   the point is dropped from the first word of digits (integer part and fraction make one
//   mantissa, its first 16 digits converted together in one SSE2 register) and nothing is
//   checked byte by byte. The form is read in one copy per sign, so that the digits'
//   addresses and the number's end, which the next number of an array waits for, do not
//   wait for the compare with '-'; its doubles lie far inside the normal range, so their
//   conversion checks none.
// - Every other text, and a number near the end, takes numberAnyForm, which finds and
//   converts digit runs eight bytes at a time.
// - The conversion takes the cheapest exact way that can tell: Clinger's fast path (mantissa
//   up to 2^53, |power of ten| up to 22); for any mantissa of up to 19 digits one 64x64-bit
//   multiply with the top half of a power of five (json/detail/pow5_table.h), and the full
//   128-bit power only where that product leaves the rounding open. Texts with more digits,
//   the rare products the check cannot decide, and results outside the normal range go to
//   std::from_chars in place, and what that cannot read in range to
//   detail::string_to_double.
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "interfaces/json/json_support.h"
#include "json/detail/pow5_table.h"
#include "json/detail/reader.h"

namespace orvell::json::internal {
namespace {

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t kMaxExactMantissa = std::uint64_t{1} << 53;
// Any 19 decimal digits fit in 64 bits.
constexpr std::ptrdiff_t kMaxExactDigits = 19;

// Whether the eight bytes at p are all ASCII digits.
inline bool eightDigits(const char* p) noexcept {
  std::uint64_t bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  return ((bytes & 0xf0f0f0f0f0f0f0f0) | (((bytes + 0x0606060606060606) & 0xf0f0f0f0f0f0f0f0) >> 4)) ==
         0x3333333333333333;
}

// The value of eight ASCII digits loaded little-endian into bytes (first digit lowest).
inline std::uint64_t eightDigitsValue(std::uint64_t bytes) noexcept {
  bytes = (bytes & 0x0f0f0f0f0f0f0f0f) * 2561 >> 8;
  bytes = (bytes & 0x00ff00ff00ff00ff) * 6553601 >> 16;
  return (bytes & 0x0000ffff0000ffff) * 42949672960001 >> 32;
}

// The value of eight ASCII digits at p (first digit most significant).
inline std::uint64_t eightDigitsValue(const char* p) noexcept {
  if constexpr (std::endian::native != std::endian::little) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value * 10 + static_cast<unsigned>(p[i] - '0');
    return value;
  }
  std::uint64_t bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  return eightDigitsValue(bytes);
}

// One high bit per byte of the eight bytes loaded little-endian into bytes, set in the
// first byte that is no ASCII digit (and possibly in later ones); 0 when all eight are
// digits. A digit byte neither borrows in the subtraction nor carries in the addition, so
// what one byte does to its neighbours only reaches bytes after the first non-digit.
inline std::uint64_t nonDigits(std::uint64_t bytes) noexcept {
  const std::uint64_t offset = bytes - 0x3030303030303030;  // a digit: 0-9, else not
  return (offset | (offset + 0x7676767676767676)) & 0x8080808080808080;
}

constexpr std::uint64_t kSmallPowersOfTen[] = {
    1,         10,         100,         1000,         10000,         100000,         1000000,         10000000,
    100000000, 1000000000, 10000000000, 100000000000, 1000000000000, 10000000000000, 100000000000000, 1000000000000000};

// The value of sixteen ASCII digits, the first eight loaded little-endian into first and
// the rest into second. With SSE2 both words are converted together in one register.
inline std::uint64_t sixteenDigitsValue(std::uint64_t first, std::uint64_t second) noexcept {
#if defined(__SSE2__)
  const __m128i bytes =
      _mm_and_si128(_mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first)), _mm_set1_epi8(0x0f));
  // Digit pairs, then fours, then eights: each step multiplies the earlier, more
  // significant half of a lane and adds the later one.
  const __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(bytes, _mm_set1_epi16(0xff)), _mm_set1_epi16(10)),
                                      _mm_srli_epi16(bytes, 8));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x10000 | 100));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x10000 | 10000));
  const auto both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
  return (both & 0xffffffff) * 100000000 + (both >> 32);
#else
  return eightDigitsValue(first) * 100000000 + eightDigitsValue(second);
#endif
}

// The value of the first length digits of the eight bytes loaded little-endian into
// bytes (length 0 to 8): they are shifted to the top of the word, behind zero bytes that
// count as '0' digits.
inline std::uint64_t leadingDigitsValue(std::uint64_t bytes, int length) noexcept {
  return eightDigitsValue(bytes << 1 << (63 - 8 * length));
}

// The number at q (after its sign) in its common forms: at most 19 digits, no exponent,
// the integer part without a leading zero (or a single 0) and under 8 digits where a
// fraction follows. The mantissa (the digits with the point dropped), the power of ten of
// its last digit and the end of the number; false for every other text. The 25 bytes at
// q must lie in the text: every check for the end of the text is this one.
ORVELL_JSON_HOT_INLINE inline bool shortNumber(const char*& q, std::uint64_t& mantissa, int& exponent10) noexcept {
  std::uint64_t first;
  std::memcpy(&first, q, sizeof first);
  const std::uint64_t headOthers = nonDigits(first);
  const int integerLength = headOthers != 0 ? std::countr_zero(headOthers) / 8 : 8;  // or more
  if (integerLength == 0) return false;
  const bool point = headOthers != 0 && q[integerLength] == '.';
  if (point) {
    // The integer digits, then the bytes after the point: 8 digits of the mantissa in one
    // word when it has that many.
    const std::uint64_t keep = (std::uint64_t{1} << (8 * integerLength)) - 1;
    std::uint64_t shifted;
    std::memcpy(&shifted, q + 1, sizeof shifted);
    first = (first & keep) | (shifted & ~keep);
  }
  const char* const digits = q + (point ? 1 : 0);  // the mantissa's digits from the ninth on
  const std::uint64_t firstOthers = point ? nonDigits(first) : headOthers;
  int length;  // of the mantissa
  if (firstOthers != 0) {
    length = std::countr_zero(firstOthers) / 8;
    mantissa = leadingDigitsValue(first, length);
  } else {
    std::uint64_t second;
    std::memcpy(&second, digits + 8, sizeof second);
    const std::uint64_t secondOthers = nonDigits(second);
    if (secondOthers != 0) {
      const int run = std::countr_zero(secondOthers) / 8;
      length = 8 + run;
      mantissa = eightDigitsValue(first) * kSmallPowersOfTen[run] + leadingDigitsValue(second, run);
    } else {
      std::uint64_t third;
      std::memcpy(&third, digits + 16, sizeof third);
      const int run = std::countr_zero(nonDigits(third) | 0x8000000000000000) / 8;
      if (run > 3) return false;  // more than 19 digits
      length = 16 + run;
      // At most three digits more: one at a time costs less than a word's conversion.
      mantissa = sixteenDigitsValue(first, second);
      for (int k = 0; k < run; ++k) mantissa = mantissa * 10 + ((third >> (8 * k)) & 0x0f);
    }
  }
  const char* const end = digits + length;
  if (point) {
    if (length == integerLength) return false;  // no fraction digit
    exponent10 = integerLength - length;
  } else {
    if (*end == '.') return false;  // a fraction after 8 or more integer digits
    exponent10 = 0;
  }
  if ((*q == '0' && integerLength != 1) || (*end | 0x20) == 'e') return false;
  q = end;
  return true;
}

// __extension__ keeps -Wpedantic quiet about __int128; it cannot stand before a using.
__extension__ typedef unsigned __int128 U128;  // NOLINT(modernize-use-using)

// mantissa * 10^exponent10 as a double from the top 54 bits of its product with the power
// of five: significandAndRound holds the 53 bits of the significand and the rounding bit,
// top says whether the product's highest bit was the upper of its two possible places.
// false when the result lies outside the normal range of double.
inline bool assembleDouble(std::uint64_t significandAndRound, int top, int binaryExponent, int exponent10,
                           int leadingZeros, bool roundUp, double& out) noexcept {
  std::uint64_t significand = (significandAndRound >> 1) + (roundUp ? 1 : 0);
  int biased = 190 + top + binaryExponent + exponent10 - leadingZeros + 1023;
  if (significand == std::uint64_t{1} << 53) {
    significand >>= 1;
    ++biased;
  }
  if (biased < 1 || biased > 2046) return false;
  const std::uint64_t bits =
      (static_cast<std::uint64_t>(biased) << 52) | (significand & ((std::uint64_t{1} << 52) - 1));
  out = std::bit_cast<double>(bits);
  return true;
}

// The nearest double of mantissa * 10^exponent10 (mantissa non-zero, at most 19 digits),
// or false when this way cannot tell, from one 192-bit product with the truncated 128-bit
// significand T of 5^exponent10 (json/detail/pow5_table.h). With the mantissa shifted to the top
// of 64 bits as w, the product X of w and the exact significand of 5^exponent10 lies in
// [P, P + w), P = w * T: equal to P when T is exact, above it otherwise. P's top
// 54 bits are the 53 bits of the mantissa and the rounding bit; the interval can cross the
// halfway point only when the rounding bit is 0 and the bits below it are within w of a
// carry, which the check leaves to the slow path (about one text in 2^70). A rounding
// bit of 1 with nothing below it is a tie only when T is exact; otherwise X is above
// the halfway point. Results outside the normal range of double go to the slow path too.
[[gnu::noinline]] bool fullProductNearest(std::uint64_t w, int leadingZeros, const Pow5Entry& power, int exponent10,
                                          double& out) noexcept {
  const U128 lowProduct = static_cast<U128>(w) * power.low;
  const U128 middle = static_cast<U128>(w) * power.high + (lowProduct >> 64);
  const auto p0 = static_cast<std::uint64_t>(lowProduct);
  const auto p1 = static_cast<std::uint64_t>(middle);
  const auto p2 = static_cast<std::uint64_t>(middle >> 64);
  // P lies in [2^190, 2^192): its top bit is bit 191 or bit 190.
  const int top = static_cast<int>(p2 >> 63);
  const int shift = 9 + top;
  const std::uint64_t belowMask = (std::uint64_t{1} << shift) - 1;
  const std::uint64_t rounding = p2 >> shift;  // 53 mantissa bits and the rounding bit
  const std::uint64_t below = p2 & belowMask;  // the bits under them, above p1 and p0
  const bool exact = exponent10 >= 0 && exponent10 <= kPow5MaxExactExponent;
  bool roundUp = false;
  if ((rounding & 1) != 0) {
    const bool tie = exact && below == 0 && p1 == 0 && p0 == 0;
    roundUp = !tie || ((rounding >> 1) & 1) != 0;
  } else if (!exact && below == belowMask && p1 == ~std::uint64_t{0}) {
    return false;
  }
  return assembleDouble(rounding, top, power.binaryExponent, exponent10, leadingZeros, roundUp, out);
}

// The top 64 bits of the product of the mantissa, shifted to the top of 64 bits as w, with
// the top half of a power of five, and where in them the 53 bits of significand and the
// rounding bit lie: w * T lies in [2^190, 2^192), so its top bit is bit 63 or 62 of high.
struct TopProduct {
  std::uint64_t w;
  int leadingZeros;
  std::uint64_t high;
  int top;                  // 1 when the product's top bit is bit 63 of high
  std::uint64_t belowMask;  // the bits of high under the rounding bit
  std::uint64_t rounding;   // the 53 bits of significand and the rounding bit
};

ORVELL_JSON_HOT_INLINE inline TopProduct topProduct(std::uint64_t mantissa, std::uint64_t powerHigh) noexcept {
  TopProduct product{};
  product.leadingZeros = std::countl_zero(mantissa);
  product.w = mantissa << product.leadingZeros;
  product.high = static_cast<std::uint64_t>((static_cast<U128>(product.w) * powerHigh) >> 64);
  product.top = static_cast<int>(product.high >> 63);
  const int shift = 9 + product.top;
  product.belowMask = (std::uint64_t{1} << shift) - 1;
  product.rounding = product.high >> shift;
  return product;
}

// The same from the top 128 bits of P alone, w times T's high half: the rest of P and of
// X adds less than 2^128 to it, so at most one carry into the top 64 bits A of that product.
// A carry cannot reach the 54 bits of significand and rounding bit unless the bits below
// them in A are all ones; nor can the rest decide the rounding unless those bits are all
// zeros under a rounding bit of 1 (X may be the tie). Only those two cases, about one
// text in 300, need the full product.
inline bool productNearest(std::uint64_t mantissa, int exponent10, double& out) noexcept {
  if (exponent10 < kPow5MinExponent || exponent10 > kPow5MaxExponent) return false;
  const Pow5Entry& power = kPow5Table[exponent10 - kPow5MinExponent];
  const TopProduct product = topProduct(mantissa, power.high);
  const std::uint64_t below = product.high & product.belowMask;
  if (below == product.belowMask || (below == 0 && (product.rounding & 1) != 0)) {
    return fullProductNearest(product.w, product.leadingZeros, power, exponent10, out);
  }
  return assembleDouble(product.rounding, product.top, power.binaryExponent, exponent10, product.leadingZeros,
                        (product.rounding & 1) != 0, out);
}

// nearestDouble for the short form's numbers (mantissa of at most 19 digits, exponent10 in
// [-19, 0]): their doubles lie far inside the normal range, so no range is checked, and a
// significand rounded up to 2^53 carries into the exponent field by itself.
// The powers of five the short form needs, 5^0 to 5^-19 by -exponent10: the top half of
// the significand and, with the bias of double, its exponent field less one before the
// normalising shift and the product's top bit are counted in.
struct ShortPower {
  std::uint64_t high;
  int exponentField;
};
constexpr int kShortPowers = 20;
constexpr std::array<ShortPower, kShortPowers> kShortPowerTable = [] {
  std::array<ShortPower, kShortPowers> table{};
  for (int k = 0; k < kShortPowers; ++k) {
    const Pow5Entry& power = kPow5Table[-k - kPow5MinExponent];
    table[static_cast<std::size_t>(k)] = {power.high, 190 + power.binaryExponent - k + 1023 - 1};
  }
  return table;
}();

ORVELL_JSON_HOT_INLINE inline bool shortNearest(std::uint64_t mantissa, int exponent10, double& out) noexcept {
  if (mantissa <= kMaxExactMantissa) {
    out = static_cast<double>(mantissa) / kPowersOfTen[-exponent10];
    return true;
  }
  const ShortPower& power = kShortPowerTable[static_cast<std::size_t>(-exponent10)];
  const TopProduct product = topProduct(mantissa, power.high);
  // All ones or all zeros below the rounding bit: the full product decides.
  if (((product.high + 1) & product.belowMask) <= 1) {
    return fullProductNearest(product.w, product.leadingZeros, kPow5Table[exponent10 - kPow5MinExponent], exponent10,
                              out);
  }
  const std::uint64_t significand = (product.rounding + 1) >> 1;  // in [2^52, 2^53]
  out = std::bit_cast<double>(
      (static_cast<std::uint64_t>(power.exponentField + product.top - product.leadingZeros) << 52) + significand);
  return true;
}

// The nearest double of mantissa * 10^exponent10 (mantissa of at most 19 digits) by the
// cheapest exact way that can tell, or false for the slow path.
inline bool nearestDouble(std::uint64_t mantissa, int exponent10, double& out) noexcept {
  if (mantissa <= kMaxExactMantissa && exponent10 >= -22 && exponent10 <= 22) {
    // Both operands exact, one correctly rounded operation: the nearest double.
    out = static_cast<double>(mantissa);
    if (exponent10 < 0) {
      out /= kPowersOfTen[-exponent10];
    } else {
      out *= kPowersOfTen[exponent10];
    }
    return true;
  }
  if (mantissa == 0) {
    out = 0.0;
    return true;
  }
  return productNearest(mantissa, exponent10, out);
}

// The slow path of number conversion: through the compiled half's string_to_double.
[[gnu::noinline]] double convertText(const char* first, const char* last) {
  // string_to_double is std::from_chars on a NUL-terminated copy: the same call on the
  // text in place gives the same double whenever it reads all of it in range.
  {
    double value;
    const auto converted = std::from_chars(first, last, value);
    if (converted.ec == std::errc() && converted.ptr == last) return value;
  }
  const auto length = static_cast<std::size_t>(last - first);
  char buffer[64];
  if (length < sizeof buffer) {
    std::memcpy(buffer, first, length);
    buffer[length] = '\0';
    return detail::string_to_double(buffer);
  }
  const std::string text(first, last);
  return detail::string_to_double(text.c_str());
}

// The significant digits of a number text, gathered while its digit runs are found:
// leading zeros are skipped, the rest are accumulated eight at a time where they can be.
// The value is exact while count stays within 19 digits.
struct Significand {
  std::uint64_t value = 0;
  std::ptrdiff_t count = 0;

  // Takes the digit run at q (possibly empty) and returns its end. Inlined by force: the
  // compiler's own choice flips with unrelated changes elsewhere in the reader, and a call
  // per digit run costs a tenth of a number.
  ORVELL_JSON_HOT_INLINE const char* take(const char* q, const char* end) noexcept {
    if (value == 0) {
      while (q != end && *q == '0') ++q;
    }
    const char* const first = q;
    if constexpr (std::endian::native == std::endian::little) {
      // Eight bytes at a time; a run's last digits are taken from the same word, shifted
      // up behind '0' bytes, and then the run is known to have ended.
      while (end - q >= 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, q, sizeof bytes);
        const std::uint64_t others = nonDigits(bytes);
        if (others == 0) {
          value = value * 100000000 + eightDigitsValue(bytes);
          q += 8;
          continue;
        }
        const int run = std::countr_zero(others) / 8;
        if (run != 0) {
          const int pad = 8 * (8 - run);
          bytes = (bytes << pad) | (0x3030303030303030 >> (64 - pad));
          value = value * kSmallPowersOfTen[run] + eightDigitsValue(bytes);
          q += run;
        }
        count += q - first;
        return q;
      }
    } else {
      while (end - q >= 8 && eightDigits(q)) {
        value = value * 100000000 + eightDigitsValue(q);
        q += 8;
      }
    }
    while (q != end && isDigit(*q)) {
      value = value * 10 + static_cast<unsigned>(*q - '0');
      ++q;
    }
    count += q - first;
    return q;
  }
};

}  // namespace

ParseResult Reader::number(double& out, const char*& p) const {
  // The common forms read without a check for the end of the text where 26 bytes are left.
  if (std::endian::native == std::endian::little && end_ - p >= 26) {
    std::uint64_t mantissa;
    int exponent10;
    double value;
    // One copy per sign (see the top of this file).
    if (*p == '-') {
      const char* q = p + 1;
      if (shortNumber(q, mantissa, exponent10) && shortNearest(mantissa, exponent10, value)) {
        p = q;
        out = -value;
        return ParseResult::Ok;
      }
    } else {
      const char* q = p;
      if (shortNumber(q, mantissa, exponent10) && shortNearest(mantissa, exponent10, value)) {
        p = q;
        out = value;
        return ParseResult::Ok;
      }
    }
  }
  return numberAnyForm(out, p);
}

ParseResult Reader::numberAnyForm(double& out, const char*& p) const {
  const char* q = p;
  const char* const start = q;
  const bool negative = q != end_ && *q == '-';
  if (negative && ++q == end_) {
    p = q;
    return ParseResult::UnexpectedEnd;
  }
  if (q == end_) return ParseResult::UnexpectedEnd;  // only for a caller at the end
  // A leading '0' takes more digits ("007") but then no fraction.
  Significand digits;
  bool fraction = false;
  if (*q == '0') {
    ++q;
    if (q != end_ && *q == '.') {
      fraction = true;
    } else {
      q = digits.take(q, end_);
    }
  } else if (!isDigit(*q)) {
    p = q;
    return ParseResult::ExpectedDigit;
  } else {
    q = digits.take(q, end_);
    fraction = q != end_ && *q == '.';
  }
  int exponent10 = 0;
  if (fraction) {
    if (++q == end_) {
      p = q;
      return ParseResult::UnexpectedEnd;
    }
    if (!isDigit(*q)) {
      p = q;
      return ParseResult::ExpectedFractionDigit;
    }
    const char* const fractionFirst = q;
    q = digits.take(q, end_);
    exponent10 = -static_cast<int>(q - fractionFirst);
  }
  if (q != end_ && (*q == 'e' || *q == 'E')) {
    if (++q == end_) {
      p = q;
      return ParseResult::UnexpectedEnd;
    }
    bool negativeExponent = false;
    if (*q == '+' || *q == '-') {
      negativeExponent = *q == '-';
      if (++q == end_) {
        p = q;
        return ParseResult::UnexpectedEnd;
      }
    }
    if (!isDigit(*q)) {
      p = q;
      return ParseResult::ExpectedExponentDigit;
    }
    int explicitExponent = 0;
    while (q != end_ && isDigit(*q)) {
      if (explicitExponent < 100000) explicitExponent = explicitExponent * 10 + (*q - '0');
      ++q;
    }
    exponent10 += negativeExponent ? -explicitExponent : explicitExponent;
  }
  p = q;
  if (digits.count <= kMaxExactDigits) {
    double value;
    if (nearestDouble(digits.value, exponent10, value)) {
      out = negative ? -value : value;
      return ParseResult::Ok;
    }
  }
  out = convertText(start, q);
  return ParseResult::Ok;
}

}  // namespace orvell::json::internal
