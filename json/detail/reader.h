// Internal to json/: the reading machinery behind parser.h and typed_array.h. Not
// installed as API (nothing here is exported).
//
// Reader works on raw pointers into the text; the public functions convert their
// iterators. Its internal contract is weaker than the public one: an output passed to a
// Reader function must be fresh (empty or Undefined) and may hold partial content after a
// failure - every public wrapper reads into a local and moves it out only on success, and
// every nested container is read into a local of the enclosing reader, which a failure
// discards. Cursors follow the public rules exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/parser.h"

// element() lies on the recursion path of every nesting level. An unoptimised build
// (dev, AddressSanitizer) would give it a frame of its own, about 5% of the stack that the
// deepest allowed document takes there; an optimised build inlines it by itself and is
// left to its own choice.
#if defined(__OPTIMIZE__)
#define ORVELL_JSON_ON_RECURSION_PATH
#else
#define ORVELL_JSON_ON_RECURSION_PATH [[gnu::always_inline]]
#endif

// The small helpers of the hot loops (white space, digit runs) are inlined by force where
// speed is measured, in optimised builds. An unoptimised build gives every inlined copy
// stack slots of its own in the frame of array() and member(), which lie on the recursion
// path, and AddressSanitizer pads each of them: there the deepest allowed document would no
// longer fit the stack the nesting limit promises, so the compiler keeps them as calls.
#if defined(__OPTIMIZE__)
#define ORVELL_JSON_HOT_INLINE [[gnu::always_inline]]
#else
#define ORVELL_JSON_HOT_INLINE
#endif

namespace orvell::json::internal {

inline const char* toPointer(const Iterator& it) noexcept { return std::to_address(it); }

inline bool isDigit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

class Reader {
 public:
  // text to end is what the reader may read (only its length is used here).
  Reader(const char* text, const char* end, bool allowComments) noexcept
      : end_(end), comments_(allowComments), pending_(borrowThreadLists()) {
    if (pending_ == nullptr) {
      pending_ = &ownLists_;
    } else if (pending_->scattered && end - text >= kMergingText) {
      pending_->scattered = false;
      merged_ = true;
      mergeFreedBlocks();
    }
  }
  ~Reader() {
    if (pending_ != &ownLists_) {
      if (nodesSeen_ == kNodeWindow) pending_->scattered = !merged_ && 4 * farNodes_ > kNodeWindow;
      returnThreadLists(*pending_);
    }
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Inlined by force for the same reason as number's digit runs (number.cpp).
  ORVELL_JSON_HOT_INLINE void skipWhitespace(const char*& p) const noexcept {
    // Most gaps are empty or one byte; longer ones (a line break and its indentation)
    // are scanned sixteen bytes at a time.
    if (p != end_ && isSpace(*p)) {
      ++p;
      if (p != end_ && isSpace(*p)) p = skipSpaceRun(p + 1);
    }
    if (comments_ && p != end_ && *p == '/') skipComments(p);
  }

  ParseResult object(Object& out, const char*& p);
  ParseResult array(Array& out, const char*& p);
  ParseResult value(Value& out, const char*& p);
  ParseResult string(std::string& out, const char*& p) const;
  ParseResult hex4(std::uint16_t& unit, const char*& p) const noexcept;
  ParseResult number(double& out, const char*& p) const;

  ParseResult typedData(const std::string& typeName, Value& out, const char*& p);
  template <bool Signed>
  ParseResult integerArray(Array& out, const char*& p);

 private:
  // Counts one nesting level for as long as it lives (exceptions included).
  class Level {
   public:
    explicit Level(std::size_t& depth) noexcept : depth_(depth) { ++depth_; }
    ~Level() { --depth_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    std::size_t& depth_;
  };

  // number() for every text its short form does not take.
  [[gnu::noinline]] ParseResult numberAnyForm(double& out, const char*& p) const;

  static bool isSpace(char c) noexcept {
    // space, \t \n \v \f \r
    return c == ' ' || static_cast<unsigned char>(c - '\t') < 5;
  }
  void skipComments(const char*& p) const noexcept;
  // The first byte at or after p that is no white space, or end_.
  const char* skipSpaceRun(const char* p) const noexcept;

  // Reads one value at p and hands it, as an rvalue of one of the alternative types, to
  // emplace (which builds it in place in its container). Dispatches on the first byte
  // with the results that the six-reader rule gives.
  template <typename Emplace>
  ORVELL_JSON_ON_RECURSION_PATH ParseResult element(Emplace&& emplace, const char*& p);

  template <typename Container, typename Emplace>
  [[gnu::noinline]] ParseResult nested(Emplace& emplace, const char*& p);

  // The typed-array state of one object.
  struct TypedState {
    std::string typeName;             // empty, or one of the eight integer type names
    const char* dataStart = nullptr;  // where the last "zqdata" value began
    bool dataPending = false;         // a "zqdata" was read and not yet re-read typed
  };
  // A member name: a view of the text when it has no escapes, else decoded into decoded
  // (which the view then shows). Inlined by force into object(): a call per member name
  // was about 3 % of the instructions of a document of small objects.
  ORVELL_JSON_HOT_INLINE ParseResult keyText(std::string_view& key, std::string& decoded, const char*& p) const;
  // The opening of a string and member name alike: p on its '"', and stop at the first '"' or
  // '\\' after it (Ok), or the failure with p where the reader stops.
  ORVELL_JSON_HOT_INLINE ParseResult openQuote(const char*& p, const char*& stop) const noexcept;
  // The numbers that open an array, while nothing else comes: true when the array was
  // read or failed there (result says which), false when another kind of element follows
  // (the numbers so far are in the numbers list). Out of array() so that its locals cost
  // no stack in the recursion frames.
  [[gnu::noinline]] bool numbersRun(Array& out, const char*& p, ParseResult& result);
  // The same for an array whose elements are arrays of numbers alone (a list of points),
  // read whole or not at all: true when it was read or failed after an inner array
  // (result says which), false with p back at its first element otherwise. Each inner
  // array is read here without a level of its own and built once the outer array ends,
  // its numbers collected one after the other in innerNumbers.
  [[gnu::noinline]] bool arraysRun(Array& out, const char*& p, ParseResult& result);
  // One member after its name and ':'.
  ParseResult member(Object& out, std::string_view key, const char*& p);
  // The same for the two typed-array names.
  ParseResult zqdataMember(Object& out, std::string_view key, TypedState& typed, const char*& p);
  ParseResult zqtypeMember(Object& out, std::string_view key, TypedState& typed, const char*& p);
  ParseResult stringWithEscapes(std::string& out, const char* run, const char* stop, const char*& p) const;
  ParseResult unicodeEscape(std::string& buffer, const char*& escape) const;

  // An array element before its array is built. Elements are collected here and the
  // array is made at its final size: growing a std::vector<Value> moves its elements,
  // and moving a Value that holds an array or object allocates a new holder.
  using Pending = std::variant<double, std::string, Array, Object, bool, Null>;

  struct PendingLists {
    std::vector<std::vector<Pending>> levels;  // one element list per nesting level
    std::size_t usedLevels = 0;                // how many of them the reader has used
    // The last document's first member nodes lay scattered over the heap (noteNode).
    bool scattered = false;
    // The numbers of the array being read while it has held nothing else (most arrays
    // of numeric documents): a plain list, no variant built, visited and destroyed per
    // element. No array nests inside such a run, so one list serves every level.
    std::vector<double> numbers;
    // The numbers of the inner arrays of an array of such arrays, one after the other,
    // written through a pointer (InnerNumbers) up to its size, which only grows; and
    // where each inner array's numbers end.
    std::vector<double> innerNumbers;
    std::vector<std::size_t> ends;
  };

  // Where the inner arrays' numbers go: locals of the reading loop, so that they stay in
  // registers across the calls of number() (a vector's push_back reloads and stores its
  // end and capacity around each of them).
  struct InnerNumbers {
    double* base = nullptr;
    double* top = nullptr;
    double* limit = nullptr;
  };
  // One array of numbers alone at p (its '['), appended at at.top: true and p past its
  // ']', or false with p unchanged and at.top possibly further.
  ORVELL_JSON_HOT_INLINE bool numberArray(const char*& p, InnerNumbers& at);
  // Doubles the room of innerNumbers (at least 256), keeping what at holds.
  [[gnu::noinline]] InnerNumbers moreInnerNumbers(InnerNumbers at);

  // Each thread keeps one set of element lists, with their capacity, from document to
  // document: allocating and freeing them per document costs more than the parse of a
  // small one, and a large free makes the allocator consolidate its caches. A reader
  // that starts while its thread's set is lent out uses a set of its own.
  static PendingLists* borrowThreadLists() noexcept;
  static void returnThreadLists(PendingLists& lists) noexcept;

  // Where glibc's malloc puts a tree's blocks depends on the heap's history. It keeps freed
  // blocks of up to 128 bytes (every map node and holder of a tree, and most element
  // buffers) in one last-in-first-out list per size, and merges them only when a request of
  // 1 KiB or more comes. A tree's destruction frees its blocks in another order than the
  // reader made them in (a map's nodes by descending key, after their values; an array's
  // elements front to back), so a document read after one was destroyed gets its blocks
  // back in another order, and over a few documents they spread over the whole heap: each
  // node then costs cache and TLB misses when it is made, read and freed. The reader counts
  // how far each of the document's first kNodeWindow member nodes landed from the one
  // before; when more than a quarter lay over kNearNode away, the thread's next reader
  // first makes one request of kMergingRequest bytes and releases it, which has glibc merge
  // the freed blocks, and that document's tree is laid out in the order it is read. Any
  // other allocator sees one allocation and its release. A document read right after a
  // merge asks for none: the one round of reordering it leaves behind costs less than
  // merging again (peerbench: citm_catalog and twitter both faster than merging after
  // every scattered document, twitter by about a tenth). Only a text of kMergingText bytes
  // or more asks for it: a merge takes about 14 ns per freed block, far more than a small
  // document's parse, which takes what the lists give it and leaves the merge to the next
  // large one.
  ORVELL_JSON_HOT_INLINE void noteNode(const void* node) noexcept {
    if (nodesSeen_ == kNodeWindow) return;
    const auto at = reinterpret_cast<std::uintptr_t>(node);
    if ((at > lastNode_ ? at - lastNode_ : lastNode_ - at) > kNearNode) ++farNodes_;
    lastNode_ = at;
    ++nodesSeen_;
  }
  static constexpr unsigned kNodeWindow = 256;
  static constexpr std::uintptr_t kNearNode = 16384;
  static constexpr std::size_t kMergingRequest = 4096;
  static constexpr std::ptrdiff_t kMergingText = std::ptrdiff_t{1} << 16;
  [[gnu::noinline]] static void mergeFreedBlocks() noexcept;

  const char* const end_;
  const bool comments_;
  std::size_t depth_ = 0;
  std::uintptr_t lastNode_ = 0;
  unsigned nodesSeen_ = 0;
  unsigned farNodes_ = 0;
  bool merged_ = false;  // this reader had the freed blocks merged first
  PendingLists* pending_;
  PendingLists ownLists_;
};

// Runs a Reader function from cursor and moves the cursor to where it stopped.
template <typename Read>
ParseResult runReader(Iterator& cursor, Iterator end, bool allowComments, Read&& read) {
  Reader reader(toPointer(cursor), toPointer(end), allowComments);
  const char* const start = toPointer(cursor);
  const char* p = start;
  const ParseResult result = read(reader, p);
  cursor += p - start;
  return result;
}

// The public contract on top of Reader's weaker one: read into a fresh local and move it
// to out only on success, so a failure leaves out as it was.
template <typename T, typename Read>
ParseResult readInto(T& out, Iterator& cursor, Iterator end, bool allowComments, Read&& read) {
  return runReader(cursor, end, allowComments, [&out, &read](Reader& reader, const char*& p) {
    T local;
    const ParseResult result = read(reader, local, p);
    if (result == ParseResult::Ok) out = std::move(local);
    return result;
  });
}

}  // namespace orvell::json::internal
