// The readers of a routing document text; see document_reading.h. read() tries the
// writer's layout first, then the direct reader: both read the text in place, where the
// document costs a map node per member and a string per key and value before any is read.
#include "routing/document_reading.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/parser.h"
#include "json/value.h"
#include "routing/document_members.h"

namespace orvell::msg_svc::routing {

namespace {

// A forward reader over the text that never reads past its end. Every refusal sends the
// text to the document reader, which then reports the failure, if any, itself.
class Cursor {
 public:
  explicit Cursor(std::string_view text) noexcept : p_(text.data()), end_(text.data() + text.size()) {}

  bool atEnd() const noexcept { return p_ == end_; }

  // The parser's white space: space, tab, line feed, vertical tab, form feed, return.
  void skipWhitespace() noexcept {
    while (p_ != end_ && (*p_ == ' ' || static_cast<unsigned char>(*p_ - '\t') < 5)) ++p_;
  }

  bool take(char c) noexcept {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // Takes word (without its NUL) if the text continues with it.
  template <std::size_t N>
  bool take(const char (&word)[N]) noexcept {
    constexpr std::size_t length = N - 1;
    if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0) {
      return false;
    }
    p_ += length;
    return true;
  }

  bool peek(char c) const noexcept { return p_ != end_ && *p_ == c; }

  // Takes a whole string and gives its contents. Refuses one with a backslash, which the
  // parser decodes; every other byte, raw control bytes included, the parser copies.
  bool takePlainString(std::string_view& out) noexcept {
    if (!take('"')) return false;
    // memchr scans in wide chunks; a backslash can only matter before the first quote.
    const char* const first = p_;
    const auto* const quote = static_cast<const char*>(std::memchr(first, '"', static_cast<std::size_t>(end_ - first)));
    if (quote == nullptr) return false;
    const auto length = static_cast<std::size_t>(quote - first);
    if (std::memchr(first, '\\', length) != nullptr) return false;
    out = std::string_view(first, length);
    p_ = quote + 1;
    return true;
  }

 private:
  const char* p_;
  const char* const end_;
};

// One member of the routing as the direct reader found it first (a repeated name keeps
// the first member, as the parser does).
struct Slot {
  enum class Kind : unsigned char { Absent, String, Boolean };
  Kind kind = Kind::Absent;
  bool flag = false;
  std::string_view text;
};

// The six members a routing reads, one T each, and the one a member name stands for
// (nullptr for a name the routing does not read). The direct reader keeps a Slot per
// member, the document reader a pointer to the member's value.
template <class T>
struct RoutingMembers {
  T id{}, dstExchange{}, dstQueue{}, srcExchange{}, srcQueue{}, requestReply{};

  T* find(std::string_view name) noexcept {
    namespace m = member;
    static_assert(m::length(m::dstQueue) == m::length(m::srcQueue) &&
                  m::length(m::dstExchange) == m::length(m::srcExchange));
    switch (name.size()) {
      case m::length(m::id): return name == m::id ? &id : nullptr;
      case m::length(m::dstQueue):
        if (name == m::dstQueue) return &dstQueue;
        return name == m::srcQueue ? &srcQueue : nullptr;
      case m::length(m::dstExchange):
        if (name == m::dstExchange) return &dstExchange;
        return name == m::srcExchange ? &srcExchange : nullptr;
      case m::length(m::requestReply): return name == m::requestReply ? &requestReply : nullptr;
      default: return nullptr;
    }
  }
};

// The members readDocument reads, found in one pass over the document instead of a lookup
// (with a key string built and compared several times) per member.
RoutingMembers<json::Value*> findMembers(json::Object& document) noexcept {
  RoutingMembers<json::Value*> found;
  for (auto& [key, value] : document) {
    if (json::Value** const member = found.find(key)) *member = &value;
  }
  return found;
}

// What std::map::at throws for a missing key.
json::Value& present(json::Value* member) {
  if (member == nullptr) throw std::out_of_range("map::at");
  return *member;
}

// The writer's own layout, read by one forward pass: each literal between the strings is
// compared whole with a few word loads, each string's contents found by one search for
// its closing quote. Texts shorter than a sixteen-byte load are the direct reader's.
class WriterLayout {
 public:
  explicit WriterLayout(std::string_view text) noexcept
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  bool wide() const noexcept { return end_ - begin_ >= 16; }
  bool atEnd() const noexcept { return p_ == end_; }

  template <std::size_t N>
  bool take(const char (&word)[N]) noexcept {
    constexpr std::size_t length = N - 1;
    if (static_cast<std::size_t>(end_ - p_) < length || !equal<length>(p_, word)) return false;
    p_ += length;
    return true;
  }

  // The contents up to the closing quote (the opening one ended the literal before) and
  // the quote itself; a backslash first refuses the text.
  bool takeContents(std::string_view& out) noexcept {
    const char* const stop = findQuoteOrBackslash();
    if (stop == end_ || *stop != '"') return false;
    out = std::string_view(p_, static_cast<std::size_t>(stop - p_));
    p_ = stop + 1;
    return true;
  }

 private:
  template <typename Word>
  static Word load(const char* p) noexcept {
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
  }

  // Whether the N bytes at p are word's: two overlapping loads of the widest size that
  // fits, so that no compare is left to a library call.
  template <std::size_t N>
  static bool equal(const char* p, const char* word) noexcept {
    if constexpr (N == 1) {
      return *p == *word;
    } else if constexpr (N < 4) {
      return load<std::uint16_t>(p) == load<std::uint16_t>(word) && p[N - 1] == word[N - 1];
    } else if constexpr (N < 8) {
      return load<std::uint32_t>(p) == load<std::uint32_t>(word) &&
             load<std::uint32_t>(p + N - 4) == load<std::uint32_t>(word + N - 4);
    } else {
      static_assert(N <= 16, "literals of the layout are at most sixteen bytes");
      return ((load<std::uint64_t>(p) ^ load<std::uint64_t>(word)) |
              (load<std::uint64_t>(p + N - 8) ^ load<std::uint64_t>(word + N - 8))) == 0;
    }
  }

  // The first '"' or '\\' from p_ on, or end_.
  const char* findQuoteOrBackslash() const noexcept {
    const char* p = p_;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    auto matches = [&](const char* at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      return static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash))));
    };
    while (end_ - p >= 16) {
      const unsigned mask = matches(p);
      if (mask != 0) return p + __builtin_ctz(mask);
      p += 16;
    }
    if (p == end_) return end_;
    // The last sixteen bytes of the text, of which those before p are already searched.
    const unsigned mask = matches(end_ - 16) >> (16 - (end_ - p));
    return mask != 0 ? p + __builtin_ctz(mask) : end_;
#else
    while (p != end_ && *p != '"' && *p != '\\') ++p;
    return p;
#endif
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
};

// The literals of the writer's layout spell the member names of routing/document_members.h
// at these offsets; the checks keep the two from drifting apart.
template <std::size_t N>
constexpr bool spells(std::string_view literal, std::size_t at, const char (&name)[N]) {
  return literal.substr(at, N - 1) == std::string_view(name, N - 1) && literal[at + N - 1] == '"';
}
constexpr char kOpenDstExchange[] = "{\"dstExchange\":\"";
constexpr char kDstQueue[] = ",\"dstQueue\":\"";
constexpr char kId[] = ",\"id\":\"";
constexpr char kRequestReply[] = "requestReply\":";
constexpr char kSrcExchange[] = "srcExchange\":\"";
constexpr char kSrcQueue[] = ",\"srcQueue\":\"";
static_assert(spells(kOpenDstExchange, 2, member::dstExchange) && spells(kDstQueue, 2, member::dstQueue) &&
              spells(kId, 2, member::id) && spells(kRequestReply, 0, member::requestReply) &&
              spells(kSrcExchange, 0, member::srcExchange) && spells(kSrcQueue, 2, member::srcQueue));

}  // namespace

bool matchWriterLayout(std::string_view text, Fields& out) noexcept {
  WriterLayout c(text);
  if (!c.wide() || !c.take(kOpenDstExchange) || !c.takeContents(out.dstExchange) || !c.take(kDstQueue) ||
      !c.takeContents(out.dstQueue) || !c.take(kId) || !c.takeContents(out.id) || !c.take(",\"")) {
    return false;
  }
  out.requestReply = false;
  if (c.take(kRequestReply)) {
    if (c.take("true,\"")) {
      out.requestReply = true;
    } else if (!c.take("false,\"")) {
      return false;
    }
  }
  return c.take(kSrcExchange) && c.takeContents(out.srcExchange) && c.take(kSrcQueue) && c.takeContents(out.srcQueue) &&
         c.take("}") && c.atEnd();
}

bool matchPlain(std::string_view text, Fields& out) noexcept {
  Cursor c(text);
  // Nothing may stand before the '{' or after the '}'.
  if (!c.take('{')) return false;
  c.skipWhitespace();
  if (c.peek('}')) return false;  // no members: the document reader reports the first missing one
  RoutingMembers<Slot> slots;
  for (;;) {
    std::string_view name;
    if (!c.takePlainString(name)) return false;
    // The typed-array members change how their object reads.
    if (name == "zqtype" || name == "zqdata") return false;
    c.skipWhitespace();
    if (!c.take(':')) return false;
    c.skipWhitespace();
    Slot value;
    if (c.peek('"')) {
      if (!c.takePlainString(value.text)) return false;
      value.kind = Slot::Kind::String;
    } else if (c.take("true")) {
      value.kind = Slot::Kind::Boolean;
      value.flag = true;
    } else if (c.take("false")) {
      value.kind = Slot::Kind::Boolean;
    } else {
      return false;  // numbers, null, arrays, objects, malformed text
    }
    Slot* const slot = slots.find(name);
    if (slot != nullptr && slot->kind == Slot::Kind::Absent) *slot = value;
    c.skipWhitespace();
    if (c.take(',')) {
      c.skipWhitespace();
      continue;
    }
    if (!c.take('}')) return false;
    break;
  }
  if (!c.atEnd()) return false;
  // Missing members and members of the wrong kind are the document reader's to report.
  for (const Slot* slot : {&slots.id, &slots.dstExchange, &slots.dstQueue, &slots.srcExchange, &slots.srcQueue}) {
    if (slot->kind != Slot::Kind::String) return false;
  }
  if (slots.requestReply.kind == Slot::Kind::String) return false;
  out.id = slots.id.text;
  out.dstExchange = slots.dstExchange.text;
  out.dstQueue = slots.dstQueue.text;
  out.srcExchange = slots.srcExchange.text;
  out.srcQueue = slots.srcQueue.text;
  out.requestReply = slots.requestReply.flag;
  return true;
}

Fields readDocument(const std::string& text, json::Object& document) {
  json::parse_document(text, document);
  const RoutingMembers<json::Value*> members = findMembers(document);

  // Every required member is looked up before any is converted, so a missing member is
  // reported ahead of a member of the wrong kind.
  json::Value& id = present(members.id);
  json::Value& dstExchange = present(members.dstExchange);
  json::Value& dstQueue = present(members.dstQueue);
  json::Value& srcExchange = present(members.srcExchange);
  json::Value& srcQueue = present(members.srcQueue);

  Fields fields;
  fields.id = id.get<std::string>();
  fields.dstQueue = dstQueue.get<std::string>();
  fields.dstExchange = dstExchange.get<std::string>();
  fields.srcQueue = srcQueue.get<std::string>();
  fields.srcExchange = srcExchange.get<std::string>();
  if (members.requestReply != nullptr) fields.requestReply = members.requestReply->get<bool>();
  return fields;
}

}  // namespace orvell::msg_svc::routing
