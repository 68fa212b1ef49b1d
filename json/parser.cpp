// The JSON reader: white space and comments, strings, values, arrays, objects and the
// document entry. Numbers are in number.cpp, typed integer arrays in typed_array.cpp.
//
// Results and cursors are those of the six-reader rule byte for byte:
// - A value is read by a dispatch on its first byte; a byte that starts no reader, or a
//   misspelt word, fails with ExpectedQuote at the value's start.
// - Values are built in place: an array element is emplaced at the end of its array, an
//   object member into its map node at the position found by a hinted lookup (appending
//   when keys arrive in ascending order, as serialize writes them).
// - std::vector<Value> would copy (deeply) on growth because moving a Value may throw,
//   and a moved array or object Value allocates a new holder: an array's elements are
//   collected in a per-level list of the Reader and the array is built at its size.
// - An array that opens with numbers reads them into a plain list of doubles; an array
//   whose elements are arrays of numbers alone (a list of points) reads them without a
//   level or an element list each: their numbers go one after the other into a list of
//   their own, and each inner array is built when the outer one ends, its buffer and then
//   its holder, next to each other. An array of points that holds anything else, a failure
//   included, is read again whole by the general path.
// - Strings are scanned for '"' and '\\' sixteen bytes at a time; runs are appended whole.
// - The recursive readers (array, object, integerArray) open and separate their elements
//   inline rather than through shared helpers with out-parameters: each address-taken
//   local grows every recursion frame, and the deepest allowed document must still fit a
//   256 KiB stack in an AddressSanitizer -O0 build.
#include "json/parser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "interfaces/json/json_support.h"
#include "json/detail/reader.h"
#include "json/typed_array.h"

namespace orvell::json {

ParserException::~ParserException() = default;

namespace internal {
namespace {

// The first '"' or '\\' in [p, end), or end.
inline const char* findQuoteOrBackslash(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p != end && *p != '"' && *p != '\\') ++p;
  return p;
}

const std::string_view kZqdata("zqdata");

// Whether key is the six-byte name. Six-byte member names are common ("prices", "areaId"):
// a compare of fixed length is inlined, where string_view's == calls memcmp for each.
inline bool isTypedName(std::string_view key, const char (&name)[7]) noexcept {
  return key.size() == 6 && std::memcmp(key.data(), name, 6) == 0;
}

}  // namespace

const char* Reader::skipSpaceRun(const char* p) const noexcept {
#if defined(__SSE2__)
  // Per byte: ' ', or '\t' to '\r' (the byte minus '\t' at most 4, unsigned).
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i four = _mm_set1_epi8(4);
  while (end_ - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_sub_epi8(bytes, tab);
    const __m128i space =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, blank), _mm_cmpeq_epi8(_mm_min_epu8(control, four), control));
    const auto others = static_cast<unsigned>(_mm_movemask_epi8(space)) ^ 0xffffU;
    if (others != 0) return p + __builtin_ctz(others);
    p += 16;
  }
#endif
  while (p != end_ && isSpace(*p)) ++p;
  return p;
}

void Reader::skipComments(const char*& p) const noexcept {
  // p is on a '/'; comments and white space alternate until a byte stops them.
  while (p != end_ && *p == '/') {
    if (end_ - p < 2) return;  // a '/' as the last byte stops the skipping on it
    const char* body = p + 2;
    if (p[1] == '*') {
      // The first "*/" that lies wholly in the body ends the comment ("/*/" does not).
      const char* star = body;
      for (;;) {
        star = static_cast<const char*>(std::memchr(star, '*', static_cast<std::size_t>(end_ - star)));
        if (star == nullptr || end_ - star < 2) {
          p = end_;
          return;
        }
        if (star[1] == '/') break;
        ++star;
      }
      p = star + 2;
    } else if (p[1] == '/') {
      const void* lf = std::memchr(body, '\n', static_cast<std::size_t>(end_ - body));
      if (lf == nullptr) {
        p = end_;
        return;
      }
      p = static_cast<const char*>(lf) + 1;
    } else {
      return;
    }
    while (p != end_ && isSpace(*p)) ++p;
  }
}

ParseResult Reader::hex4(std::uint16_t& unit, const char*& p) const noexcept {
  if (end_ - p < 4) return ParseResult::UnexpectedEnd;
  unit = 0;
  for (int i = 0; i < 4; ++i, ++p) {
    const char c = *p;
    unsigned digit;
    if (isDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 55);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 87);
    } else {
      return ParseResult::InvalidUnicodeEscape;
    }
    unit = static_cast<std::uint16_t>(unit * 16 + digit);
  }
  return ParseResult::Ok;
}

ParseResult Reader::unicodeEscape(std::string& buffer, const char*& escape) const {
  // escape is on the backslash of "\u"; it stays there on every failure.
  const char* p = escape + 2;
  char16_t units[2];
  std::uint16_t unit = 0;
  ParseResult result = hex4(unit, p);
  if (result != ParseResult::Ok) return result;
  units[0] = unit;
  int count = 1;
  if ((unit & 0xFC00) == 0xD800) {
    if (end_ - p < 6) return ParseResult::UnexpectedEnd;
    if (p[0] != '\\' || p[1] != 'u') return ParseResult::InvalidUnicodeEscape;
    p += 2;
    result = hex4(unit, p);
    if (result != ParseResult::Ok) return result;
    units[1] = unit;
    count = 2;
  }
  buffer += detail::u16_to_u8(units, count);
  escape = p;
  return ParseResult::Ok;
}

inline ParseResult Reader::openQuote(const char*& p, const char*& stop) const noexcept {
  if (p == end_) return ParseResult::UnexpectedEnd;
  if (*p != '"') return ParseResult::ExpectedQuote;
  stop = findQuoteOrBackslash(p + 1, end_);
  if (stop == end_) {
    p = end_;
    return ParseResult::UnexpectedEnd;
  }
  return ParseResult::Ok;
}

ParseResult Reader::string(std::string& out, const char*& p) const {
  const char* stop = nullptr;
  const ParseResult opened = openQuote(p, stop);
  if (opened != ParseResult::Ok) return opened;
  const char* const run = p + 1;
  if (*stop == '"') {
    out.assign(run, stop);
    p = stop + 1;
    return ParseResult::Ok;
  }
  return stringWithEscapes(out, run, stop, p);
}

ParseResult Reader::stringWithEscapes(std::string& out, const char* run, const char* stop, const char*& p) const {
  // No escape decodes to more bytes than it takes, so the raw text up to the closing
  // quote bounds the result: one allocation instead of one per doubling.
  std::string buffer;
  for (const char* close = stop; end_ - close >= 2;) {
    close = findQuoteOrBackslash(close + 2, end_);
    if (close == end_) break;
    if (*close == '"') {
      buffer.reserve(static_cast<std::size_t>(close - run));
      break;
    }
  }
  buffer.append(run, stop);
  for (;;) {
    // stop is on a backslash.
    if (end_ - stop < 2) {
      p = stop;
      return ParseResult::UnexpectedEnd;
    }
    char decoded;
    switch (stop[1]) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case '/': decoded = '/'; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      case 'u': {
        const ParseResult result = unicodeEscape(buffer, stop);
        if (result != ParseResult::Ok) {
          p = stop;
          return result;
        }
        goto next_run;
      }
      default: p = stop; return ParseResult::InvalidEscape;
    }
    buffer.push_back(decoded);
    stop += 2;
  next_run:
    run = stop;
    stop = findQuoteOrBackslash(run, end_);
    if (stop == end_) {
      p = end_;
      return ParseResult::UnexpectedEnd;
    }
    buffer.append(run, stop);
    if (*stop == '"') {
      out = std::move(buffer);
      p = stop + 1;
      return ParseResult::Ok;
    }
  }
}

template <typename Container, typename Emplace>
ParseResult Reader::nested(Emplace& emplace, const char*& p) {
  // Out of element() so that the container local costs stack only on its own path.
  Container content;
  ParseResult result;
  if constexpr (std::is_same_v<Container, std::string>) {
    result = string(content, p);
  } else if constexpr (std::is_same_v<Container, Object>) {
    result = object(content, p);
  } else {
    result = array(content, p);
  }
  if (result == ParseResult::Ok) emplace(std::move(content));
  return result;
}

template <typename Emplace>
inline ParseResult Reader::element(Emplace&& emplace, const char*& p) {
  if (p == end_) return ParseResult::UnexpectedEnd;
  switch (*p) {
    case '"': return nested<std::string>(emplace, p);
    case '{': return nested<Object>(emplace, p);
    case '[': return nested<Array>(emplace, p);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      double number = 0;
      const ParseResult result = this->number(number, p);
      if (result == ParseResult::Ok) emplace(number);
      return result;
    }
    case 't':
      if (end_ - p >= 4 && std::memcmp(p, "true", 4) == 0) {
        p += 4;
        emplace(true);
        return ParseResult::Ok;
      }
      return ParseResult::ExpectedQuote;
    case 'f':
      if (end_ - p >= 5 && std::memcmp(p, "false", 5) == 0) {
        p += 5;
        emplace(false);
        return ParseResult::Ok;
      }
      return ParseResult::ExpectedQuote;
    case 'n':
      if (end_ - p >= 4 && std::memcmp(p, "null", 4) == 0) {
        p += 4;
        emplace(Null());
        return ParseResult::Ok;
      }
      return ParseResult::ExpectedQuote;
    default: return ParseResult::ExpectedQuote;
  }
}

ParseResult Reader::value(Value& out, const char*& p) {
  return element([&out](auto&& content) { out = Value(std::forward<decltype(content)>(content)); }, p);
}

namespace {
thread_local bool threadListsLent = false;
// What a thread keeps between documents: enough for ordinary documents, not the
// buffers of an exceptionally large array or deep nesting. The bound is in bytes: the
// numbers of a long list of points (two per point) must stay as well as its elements.
constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
constexpr std::size_t kKeptLevels = 32;  // levels whose element lists keep a buffer

// Empties list and keeps its buffer unless that is over the bound.
template <typename T>
void emptyForNextDocument(std::vector<T>& list) noexcept {
  list.clear();
  if (list.capacity() * sizeof(T) > kKeptBytes) std::vector<T>().swap(list);
}
}  // namespace

Reader::PendingLists* Reader::borrowThreadLists() noexcept {
  thread_local PendingLists threadLists;
  if (threadListsLent) return nullptr;
  threadListsLent = true;
  return &threadLists;
}

void Reader::returnThreadLists(PendingLists& lists) noexcept {
  // A failed parse leaves its partial elements behind; none outlive the reader.
  for (std::size_t level = 0; level < lists.usedLevels; ++level) {
    if (level < kKeptLevels) {
      emptyForNextDocument(lists.levels[level]);
    } else {
      std::vector<Pending>().swap(lists.levels[level]);
    }
  }
  lists.usedLevels = 0;
  emptyForNextDocument(lists.numbers);
  emptyForNextDocument(lists.ends);
  // Written up to its size, which is kept: clearing it would fill it with zeros again.
  if (lists.innerNumbers.size() * sizeof(double) > kKeptBytes) std::vector<double>().swap(lists.innerNumbers);
  threadListsLent = false;
}

bool Reader::numbersRun(Array& out, const char*& p, ParseResult& result) {
  std::vector<double>& numbers = pending_->numbers;
  numbers.clear();  // left over by a failed read
  while (isDigit(*p) || *p == '-') {
    double number = 0;
    result = this->number(number, p);
    if (result != ParseResult::Ok) return true;
    numbers.push_back(number);
    skipWhitespace(p);
    if (p == end_) {
      result = ParseResult::UnexpectedEnd;
      return true;
    }
    if (*p == ',') {
      ++p;
      skipWhitespace(p);
      if (p == end_) {
        result = ParseResult::UnexpectedEnd;
        return true;
      }
    } else if (*p == ']') {
      ++p;
      out.assign(numbers.begin(), numbers.end());  // one buffer of the final size
      numbers.clear();
      result = ParseResult::Ok;
      return true;
    } else {
      result = ParseResult::ExpectedCommaOrBracket;
      return true;
    }
  }
  return false;
}

inline bool Reader::numberArray(const char*& p, InnerNumbers& at) {
  const char* q = p + 1;
  skipWhitespace(q);
  if (q == end_) return false;
  if (*q != ']') {
    for (;;) {
      if (!isDigit(*q) && *q != '-') return false;
      double number = 0;
      if (this->number(number, q) != ParseResult::Ok) return false;
      if (at.top == at.limit) at = moreInnerNumbers(at);
      *at.top++ = number;
      skipWhitespace(q);
      if (q == end_) return false;
      if (*q == ']') break;
      if (*q != ',') return false;
      ++q;
      skipWhitespace(q);
      if (q == end_) return false;
    }
  }
  p = q + 1;
  return true;
}

Reader::InnerNumbers Reader::moreInnerNumbers(InnerNumbers at) {
  std::vector<double>& numbers = pending_->innerNumbers;
  const auto used = at.top - at.base;
  numbers.resize(std::max<std::size_t>(2 * numbers.size(), 256));
  at.base = numbers.data();
  at.top = at.base + used;
  at.limit = at.base + numbers.size();
  return at;
}

bool Reader::arraysRun(Array& out, const char*& p, ParseResult& result) {
  std::vector<std::size_t>& ends = pending_->ends;
  ends.clear();  // left over by a failed read
  // Inner arrays are read here only while they hold numbers alone and their level is
  // allowed. Anything else, a failure included, hands the whole array to the general
  // path from its first element, which then gives the result and cursor of the one way
  // of reading it (an array of points that holds something else is read twice).
  const char* const first = p;
  InnerNumbers at;
  at.base = pending_->innerNumbers.data();
  at.top = at.base;
  at.limit = at.base + pending_->innerNumbers.size();
  while (*p == '[' && depth_ < max_nesting_depth) {
    if (!numberArray(p, at)) break;
    ends.push_back(static_cast<std::size_t>(at.top - at.base));
    skipWhitespace(p);
    if (p == end_) {
      result = ParseResult::UnexpectedEnd;
      return true;
    }
    if (*p == ']') {
      ++p;
      // Each inner array is built where it stays: its buffer, then its holder in the
      // outer array's buffer.
      out.reserve(ends.size());
      const double* from = at.base;
      Array inner;
      for (const std::size_t last : ends) {
        const double* const to = at.base + last;
        inner.assign(from, to);
        out.emplace_back(std::move(inner));
        from = to;
      }
      ends.clear();
      result = ParseResult::Ok;
      return true;
    }
    if (*p != ',') {
      result = ParseResult::ExpectedCommaOrBracket;
      return true;
    }
    ++p;
    skipWhitespace(p);
    if (p == end_) break;
  }
  ends.clear();
  p = first;
  return false;
}

ParseResult Reader::array(Array& out, const char*& p) {
  if (p == end_) return ParseResult::UnexpectedEnd;
  if (*p != '[') return ParseResult::ExpectedArrayStart;
  if (depth_ >= max_nesting_depth) return ParseResult::NestingTooDeep;
  const Level level(depth_);
  ++p;
  skipWhitespace(p);
  if (p == end_) return ParseResult::UnexpectedEnd;
  if (*p == ']') {
    ++p;
    return ParseResult::Ok;
  }
  {
    ParseResult result = ParseResult::Ok;
    if (*p == '[' ? arraysRun(out, p, result) : numbersRun(out, p, result)) return result;
  }
  // Nested arrays use the lists of deeper levels. The set has one list per allowed
  // level from the first array on, so it never grows while this list is in use.
  std::vector<std::vector<Pending>>& lists = pending_->levels;
  if (lists.size() <= depth_) lists.resize(max_nesting_depth + 1);
  if (pending_->usedLevels <= depth_) pending_->usedLevels = depth_ + 1;
  std::vector<Pending>& elements = lists[depth_];
  elements.clear();
  // The numbers before the first element of another kind.
  for (const double number : pending_->numbers) elements.emplace_back(std::in_place_type<double>, number);
  pending_->numbers.clear();
  for (;;) {
    const ParseResult result = element(
        [&elements](auto&& content) {
          using Content = std::decay_t<decltype(content)>;
          elements.emplace_back(std::in_place_type<Content>, std::forward<decltype(content)>(content));
        },
        p);
    if (result != ParseResult::Ok) return result;
    skipWhitespace(p);
    if (p == end_) return ParseResult::UnexpectedEnd;
    if (*p == ',') {
      ++p;
      skipWhitespace(p);
    } else if (*p == ']') {
      ++p;
      break;
    } else {
      return ParseResult::ExpectedCommaOrBracket;
    }
  }
  out.reserve(elements.size());
  for (Pending& element : elements) {
    std::visit([&out](auto& content) { out.emplace_back(std::move(content)); }, element);
  }
  elements.clear();
  return ParseResult::Ok;
}

ParseResult Reader::object(Object& out, const char*& p) {
  if (p == end_) return ParseResult::UnexpectedEnd;
  if (*p != '{') return ParseResult::ExpectedObjectStart;
  if (depth_ >= max_nesting_depth) return ParseResult::NestingTooDeep;
  const Level level(depth_);
  ++p;
  skipWhitespace(p);
  if (p == end_) return ParseResult::UnexpectedEnd;
  if (*p == '}') {
    ++p;
    return ParseResult::Ok;
  }
  TypedState typed;
  std::string decoded;  // a key with escapes
  for (;;) {
    std::string_view key;
    ParseResult result = keyText(key, decoded, p);
    if (result != ParseResult::Ok) return result;
    skipWhitespace(p);
    if (p == end_) return ParseResult::UnexpectedEnd;
    if (*p != ':') return ParseResult::ExpectedColon;
    ++p;
    skipWhitespace(p);
    if (isTypedName(key, "zqdata")) {
      result = zqdataMember(out, key, typed, p);
    } else if (isTypedName(key, "zqtype")) {
      result = zqtypeMember(out, key, typed, p);
    } else {
      result = member(out, key, p);
    }
    if (result != ParseResult::Ok) return result;
    skipWhitespace(p);
    if (p == end_) return ParseResult::UnexpectedEnd;
    if (*p == ',') {
      ++p;
      skipWhitespace(p);
    } else if (*p == '}') {
      ++p;
      return ParseResult::Ok;
    } else {
      return ParseResult::ExpectedCommaOrBrace;
    }
  }
}

inline ParseResult Reader::keyText(std::string_view& key, std::string& decoded, const char*& p) const {
  const char* stop = nullptr;
  const ParseResult opened = openQuote(p, stop);
  if (opened != ParseResult::Ok) return opened;
  const char* const run = p + 1;
  if (*stop == '"') {
    key = std::string_view(run, static_cast<std::size_t>(stop - run));
    p = stop + 1;
    return ParseResult::Ok;
  }
  decoded.clear();
  const ParseResult result = stringWithEscapes(decoded, run, stop, p);
  key = decoded;
  return result;
}

ParseResult Reader::member(Object& out, std::string_view key, const char*& p) {
  // The value is built in its map node once read, the key made there straight from the
  // text. The end as hint costs one compare when keys arrive ascending (as serialize
  // writes them) and otherwise falls back to one descent of the tree, which also finds a
  // repeated key: then the new node is dropped and the first member stays. Looking the
  // place up before reading the value cost a descent plus the three compares that check
  // the hint.
  return element(
      [&](auto&& content) {
        const auto made =
            out.emplace_hint(out.end(), std::piecewise_construct, std::forward_as_tuple(key.data(), key.size()),
                             std::forward_as_tuple(std::forward<decltype(content)>(content)));
        noteNode(&*made);
      },
      p);
}

void Reader::mergeFreedBlocks() noexcept {
  // volatile: the compiler would drop an allocation that nothing uses.
  void* volatile block = std::malloc(kMergingRequest);
  std::free(block);
}

ParseResult Reader::zqdataMember(Object& out, std::string_view key, TypedState& typed, const char*& p) {
  typed.dataStart = p;
  Value data;
  ParseResult result;
  try {
    result = typedData(typed.typeName, data, p);
  } catch (...) {
    p = typed.dataStart;
    return ParseResult::UnexpectedEnd;
  }
  typed.dataPending = true;
  if (result == ParseResult::Ok) out.emplace(std::string(key), std::move(data));
  return result;
}

ParseResult Reader::zqtypeMember(Object& out, std::string_view key, TypedState& typed, const char*& p) {
  Value name;
  ParseResult result = value(name, p);
  if (result != ParseResult::Ok) return result;
  // A name that is no string, or no integer type, is no failure: the data stays plain. Any
  // exception here (an allocation failing) fails the document like everywhere else;
  // swallowing it would report lost "zqdata" as success.
  if (name.is<std::string>()) {
    if (is_integer_type_name(name.get<std::string>())) typed.typeName = name.get<std::string>();
    if (typed.dataPending && !typed.typeName.empty()) {
      const auto data = out.find(std::string(kZqdata));
      if (data != out.end()) data->second = Value();
      const char* reread = typed.dataStart;
      Value read;
      result = typedData(typed.typeName, read, reread);
      // The failure is reported where the main cursor is: after the type name.
      if (result != ParseResult::Ok) return result;
      if (data != out.end()) data->second = std::move(read);
      typed.dataPending = false;
    }
  }
  out.emplace(std::string(key), std::move(name));
  return ParseResult::Ok;
}

}  // namespace internal

using internal::Reader;
using internal::readInto;
using internal::runReader;
using internal::toPointer;

void parse_document(const std::string& text, Object& out) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  Reader reader(begin, end, false);
  const char* p = begin;
  Object document;
  const ParseResult result = reader.object(document, p);
  if (result != ParseResult::Ok) {
    throw ParserException(text.begin(), text.begin() + (p - begin), text.end(), result,
                          get_parse_result_description(result));
  }
  if (p != end) {
    throw ParserException(text.begin(), text.begin() + (p - begin), text.end(), ParseResult::Ok, "Parse incomplete");
  }
  out = std::move(document);
}

ParseResult parse_object(Object& out, Iterator& cursor, Iterator end, bool allow_comments) {
  return readInto(out, cursor, end, allow_comments,
                  [](Reader& reader, Object& object, const char*& p) { return reader.object(object, p); });
}

ParseResult parse_array(Array& out, Iterator& cursor, Iterator end, bool allow_comments) {
  return readInto(out, cursor, end, allow_comments,
                  [](Reader& reader, Array& array, const char*& p) { return reader.array(array, p); });
}

ParseResult parse_value(Value& out, Iterator& cursor, Iterator end, bool allow_comments) {
  return readInto(out, cursor, end, allow_comments,
                  [](Reader& reader, Value& value, const char*& p) { return reader.value(value, p); });
}

ParseResult parse_string(std::string& out, Iterator& cursor, Iterator end) {
  return readInto(out, cursor, end, false,
                  [](Reader& reader, std::string& text, const char*& p) { return reader.string(text, p); });
}

ParseResult parse_hex4(std::uint16_t& unit, Iterator& cursor, Iterator end) {
  return runReader(cursor, end, false, [&unit](Reader& reader, const char*& p) { return reader.hex4(unit, p); });
}

ParseResult parse_literal(const char* word, std::size_t length, Iterator& cursor, Iterator end, ParseResult mismatch) {
  const auto left = static_cast<std::size_t>(end - cursor);
  const char* const p = toPointer(cursor);
  if (left < length) {
    return left == 0 || std::memcmp(p, word, left) == 0 ? ParseResult::UnexpectedEnd : mismatch;
  }
  if (std::memcmp(p, word, length) != 0) return mismatch;
  cursor += static_cast<std::ptrdiff_t>(length);
  return ParseResult::Ok;
}

void skip_whitespace(Iterator& cursor, Iterator end, bool allow_comments) {
  runReader(cursor, end, allow_comments, [](Reader& reader, const char*& p) {
    reader.skipWhitespace(p);
    return ParseResult::Ok;
  });
}

}  // namespace orvell::json
