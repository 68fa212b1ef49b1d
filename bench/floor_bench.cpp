// The floor of the value model on the corpus files: the same tree that parse_document
// builds (map per object, a node per member, a holder per nested array or object, a
// buffer per array, a string per key and value beyond the short-string buffer) made from
// input that is already tokenized, with every container built once at its final place and
// size, and destroyed. No reader can build this tree for less, so parse time minus this
// is what the reader itself costs. floor/<corpus>/destroy times the destruction alone.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "corpus.h"
#include "json/parser.h"
#include "json/value.h"

namespace orvell_bench {
namespace {

namespace json = orvell::json;

// One token of a document in pre-order: an object or array announces its size, a member
// is its key followed by its value. Texts point into the document the tokens came from.
struct Token {
  enum class Kind : unsigned char { Object, Array, String, Number, True, False, Null, Key };
  Kind kind;
  std::uint32_t count = 0;  // members or elements
  double number = 0;
  std::string_view text;
};

void tokenize(const json::Value& value, std::vector<Token>& out);

void tokenize(const json::Object& object, std::vector<Token>& out) {
  out.push_back({Token::Kind::Object, static_cast<std::uint32_t>(object.size()), 0, {}});
  // The map's own order: ascending keys, each insertion at the end.
  for (const auto& [key, value] : object) {
    out.push_back({Token::Kind::Key, 0, 0, key});
    tokenize(value, out);
  }
}

void tokenize(const json::Value& value, std::vector<Token>& out) {
  switch (value.which()) {
    case json::Value::index_of<json::Object>: tokenize(value.get<json::Object>(), out); break;
    case json::Value::index_of<json::Array>: {
      const auto& array = value.get<json::Array>();
      out.push_back({Token::Kind::Array, static_cast<std::uint32_t>(array.size()), 0, {}});
      for (const json::Value& element : array) tokenize(element, out);
      break;
    }
    case json::Value::index_of<std::string>:
      out.push_back({Token::Kind::String, 0, 0, value.get<std::string>()});
      break;
    case json::Value::index_of<double>: out.push_back({Token::Kind::Number, 0, value.get<double>(), {}}); break;
    case json::Value::index_of<bool>:
      out.push_back({value.get<bool>() ? Token::Kind::True : Token::Kind::False, 0, 0, {}});
      break;
    default: out.push_back({Token::Kind::Null, 0, 0, {}}); break;
  }
}

// Builds the containers bottom-up and hands each finished one, as an rvalue, to emplace,
// which constructs it in its final place (the map node or the array slot): the one holder
// allocation of the model, no Value moved afterwards.
json::Object buildObject(const Token*& t);
json::Array buildArray(const Token*& t);

template <typename Emplace>
void buildValue(const Token*& t, Emplace&& emplace) {
  const Token& token = *t;
  switch (token.kind) {
    case Token::Kind::Object: emplace(buildObject(t)); return;
    case Token::Kind::Array: emplace(buildArray(t)); return;
    case Token::Kind::String: emplace(std::string(token.text)); break;
    case Token::Kind::Number: emplace(token.number); break;
    case Token::Kind::True: emplace(true); break;
    case Token::Kind::False: emplace(false); break;
    default: emplace(json::Null()); break;
  }
  ++t;
}

json::Object buildObject(const Token*& t) {
  const std::uint32_t count = t->count;
  ++t;
  json::Object object;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string_view key = (t++)->text;
    buildValue(t, [&](auto&& content) {
      object.emplace_hint(object.end(), std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<decltype(content)>(content)));
    });
  }
  return object;
}

json::Array buildArray(const Token*& t) {
  const std::uint32_t count = t->count;
  ++t;
  json::Array array;
  array.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    buildValue(t, [&](auto&& content) { array.emplace_back(std::forward<decltype(content)>(content)); });
  }
  return array;
}

// The corpus file parsed once and its tokens, kept for the process.
struct Tokenized {
  json::Object source;
  std::vector<Token> tokens;
};

const Tokenized& tokenized(const std::string& name) {
  static std::vector<std::pair<std::string, std::unique_ptr<Tokenized>>> cache;
  for (const auto& [cached, entry] : cache) {
    if (cached == name) return *entry;
  }
  auto entry = std::make_unique<Tokenized>();
  if (!corpus(name).empty()) {
    json::parse_document(corpus(name), entry->source);
    tokenize(entry->source, entry->tokens);
  }
  cache.emplace_back(name, std::move(entry));
  return *cache.back().second;
}

json::Object build(const Tokenized& input) {
  const Token* t = input.tokens.data();
  return buildObject(t);
}

bool load(benchmark::State& state, const std::string& name, const Tokenized*& input) {
  input = &tokenized(name);
  if (input->tokens.empty()) {
    state.SkipWithError(("cannot read " + corpus_path(name)).c_str());
    return false;
  }
  // The floor must be the tree the parser builds, or it measures something else.
  if (!(build(*input) == input->source)) {
    state.SkipWithError("the floor's tree differs from the parsed document");
    return false;
  }
  return true;
}

void buildAndDestroy(benchmark::State& state, const std::string& name) {
  const Tokenized* input;
  if (!load(state, name, input)) return;
  const auto before = thread_allocations();
  for (auto _ : state) {
    json::Object document = build(*input);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus(name).size()));
  report_allocations(state, before);
}

void destroyOnly(benchmark::State& state, const std::string& name) {
  const Tokenized* input;
  if (!load(state, name, input)) return;
  for (auto _ : state) {
    state.PauseTiming();
    auto document = std::make_unique<json::Object>(build(*input));
    state.ResumeTiming();
    document.reset();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus(name).size()));
}

const bool registered = [] {
  for (const char* name : kCorpusNames) {
    const std::string prefix = std::string("floor/") + name + "/";
    benchmark::RegisterBenchmark((prefix + "build").c_str(), buildAndDestroy, std::string(name));
    // Pausing the timer costs more than destroying a small document: no destroy row for it.
    if (std::string(name) != "message") {
      benchmark::RegisterBenchmark((prefix + "destroy").c_str(), destroyOnly, std::string(name));
    }
  }
  return true;
}();

}  // namespace
}  // namespace orvell_bench
