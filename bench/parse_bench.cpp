// Parse throughput on the corpus files: the library's parse_document beside the peer
// libraries, and memchr over the same bytes as the limit of any parser.
// Each iteration builds the whole document and destroys it, for every library alike.
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <simdjson.h>
#include <boost/json/parse.hpp>
#include <nlohmann/json.hpp>

#include "alloc_counter.h"
#include "corpus.h"
#include "json/parser.h"

namespace orvell_bench {
namespace {

// On true, text points into the map that corpus() keeps for the process, so it stays valid for the
// whole benchmark. On false the state already carries the error, and the caller must return before
// its timed loop.
bool load(benchmark::State& state, const std::string& name, const std::string*& text) {
  text = &corpus(name);
  if (text->empty()) {
    state.SkipWithError(("cannot read " + corpus_path(name)).c_str());
    return false;
  }
  return true;
}

// Call this after the timed loop: the byte total is passes times document size, so 50 passes over
// 1,000 bytes report 50,000. allocsBefore is the reading taken after load() and just before the
// loop, which puts the set-up's allocations ahead of it.
void finish(benchmark::State& state, const std::string& text, std::uint64_t allocsBefore) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  report_allocations(state, allocsBefore);
}

void memchrScan(benchmark::State& state, const std::string& name) {
  const std::string* text;
  if (!load(state, name, text)) return;
  auto before = thread_allocations();
  for (auto _ : state) {
    // A byte no corpus file holds, so the whole buffer is scanned.
    const void* hit = std::memchr(text->data(), '\x01', text->size());
    // The result is otherwise unused; without this the compiler could drop the scan itself.
    benchmark::DoNotOptimize(hit);
  }
  finish(state, *text, before);
}

void orvellParse(benchmark::State& state, const std::string& name) {
  const std::string* text;
  if (!load(state, name, text)) return;
  auto before = thread_allocations();
  for (auto _ : state) {
    // A new object each pass, so parse_document never meets members left by the pass before.
    orvell::json::Object document;
    orvell::json::parse_document(*text, document);
    benchmark::DoNotOptimize(document);
  }
  finish(state, *text, before);
}

void nlohmannParse(benchmark::State& state, const std::string& name) {
  const std::string* text;
  if (!load(state, name, text)) return;
  auto before = thread_allocations();
  for (auto _ : state) {
    // Malformed text makes parse throw, so no result is checked here.
    nlohmann::json document = nlohmann::json::parse(*text);
    benchmark::DoNotOptimize(document);
  }
  finish(state, *text, before);
}

void rapidjsonParse(benchmark::State& state, const std::string& name) {
  const std::string* text;
  if (!load(state, name, text)) return;
  auto before = thread_allocations();
  for (auto _ : state) {
    rapidjson::Document document;
    // This overload leaves its input unmodified, so each pass reads the same bytes. A failure is
    // kept as a flag in the document, not thrown, hence the check that follows.
    document.Parse(text->data(), text->size());
    if (document.HasParseError()) state.SkipWithError("RapidJSON parse error");
    benchmark::DoNotOptimize(document);
  }
  finish(state, *text, before);
}

void boostParse(benchmark::State& state, const std::string& name) {
  const std::string* text;
  if (!load(state, name, text)) return;
  auto before = thread_allocations();
  for (auto _ : state) {
    // Throws on malformed text, like the nlohmann call.
    boost::json::value document = boost::json::parse(*text);
    benchmark::DoNotOptimize(document);
  }
  finish(state, *text, before);
}

// simdjson's DOM parser is meant to be reused: its buffers are kept across documents.
void simdjsonParse(benchmark::State& state, const std::string& name) {
  const std::string* text;
  if (!load(state, name, text)) return;
  // The parser reads past the end of the text, so it needs spare bytes there; copying once here
  // keeps that cost out of the loop.
  simdjson::padded_string padded(*text);
  simdjson::dom::parser parser;
  auto before = thread_allocations();
  for (auto _ : state) {
    // Only a reference into the parser's own buffers: the next parse overwrites what it points to,
    // and its destruction frees nothing.
    simdjson::dom::element document;
    if (parser.parse(padded).get(document) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson parse error");
    }
    benchmark::DoNotOptimize(document);
  }
  finish(state, *text, before);
}

// The initializer runs for its side effect, registering six benchmarks per corpus under names such
// as "parse/twitter/memchr". No document is read at this point; load() does that when a benchmark
// runs.
const bool registered = [] {
  for (const char* name : kCorpusNames) {
    std::string prefix = std::string("parse/") + name + "/";
    benchmark::RegisterBenchmark((prefix + "orvell").c_str(), orvellParse, std::string(name));
    benchmark::RegisterBenchmark((prefix + "memchr").c_str(), memchrScan, std::string(name));
    benchmark::RegisterBenchmark((prefix + "nlohmann").c_str(), nlohmannParse, std::string(name));
    benchmark::RegisterBenchmark((prefix + "rapidjson").c_str(), rapidjsonParse, std::string(name));
    benchmark::RegisterBenchmark((prefix + "boost").c_str(), boostParse, std::string(name));
    benchmark::RegisterBenchmark((prefix + "simdjson").c_str(), simdjsonParse, std::string(name));
  }
  return true;
}();

}  // namespace
}  // namespace orvell_bench
